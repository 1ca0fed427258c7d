#pragma once

#include <QString>
#include <functional>

namespace testsupport {

// Runs `body` and returns the localized description of the error it throws;
// empty when it throws none.
QString errorMessageOf(const std::function<void()>& body);

} // namespace testsupport
