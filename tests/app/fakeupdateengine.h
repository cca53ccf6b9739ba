#pragma once

#include "updateengine.h"

#include <optional>

namespace talvo::test {

// An update engine the test drives: it records the checks and passes the
// callbacks on to the controller.
class FakeUpdateEngine : public UpdateEngine {
public:
    struct Record {
        bool startOk = true;
        bool canCheck = true;
        Unavailable reason = Unavailable::DevelopmentBuild;
        int checks = 0;
        Delegate *delegate = nullptr;
        // The version the engine's dialog names, when the test wants one,
        // and the dialog the controller gave it.
        std::optional<QString> promptVersion;
        Prompt *prompt = nullptr;
    };
    explicit FakeUpdateEngine(Record *record) : m_record(record) {}

    bool start(Delegate *delegate) override
    {
        m_record->delegate = delegate;
        return m_record->startOk;
    }
    Unavailable unavailableReason() const override { return m_record->reason; }
    bool canCheckForUpdates() const override { return m_record->canCheck; }
    void checkForUpdatesInBackground() override { ++m_record->checks; }
    std::optional<QString> promptVersion() const override { return m_record->promptVersion; }
    void setPrompt(Prompt *prompt) override { m_record->prompt = prompt; }

private:
    Record *m_record;
};

} // namespace talvo::test
