#pragma once

// Every change signal of a list model checked against its data, for as long
// as the checks live.

#include <QAbstractItemModelTester>
#include <QPointer>
#include <initializer_list>
#include <memory>
#include <vector>

namespace talvo::test {

class ModelChecks {
public:
    ModelChecks(std::initializer_list<QAbstractItemModel *> models)
    {
        for (QAbstractItemModel *model : models)
            m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

private:
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

} // namespace talvo::test
