#pragma once

#include "apiclient.h"
#include "fakeservice.h"
#include "fakesleeper.h"
#include "memorytokenstore.h"

#include <memory>
#include <optional>

namespace talvo::test {

// The loopback fake service and an API client on it, signed in with `token`
// (which the token store holds too), with a fake clock for the sleeps of the
// models under test. The models' fixtures build on it.
struct ServiceClient {
    explicit ServiceClient(std::optional<QString> token = QStringLiteral("t1"))
        : tokens(std::make_shared<MemoryTokenStore>(std::move(token))),
          api(service.origin(), tokens)
    {
        api.setToken(tokens->stored);
    }

    FakeService service;
    std::shared_ptr<MemoryTokenStore> tokens;
    APIClient api;
    FakeSleeper sleeper;
};

} // namespace talvo::test
