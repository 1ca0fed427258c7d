/*
 * Turns a thrown std::exception into its localized text; anything else thrown passes through to
 * the caller.
 */
#include "support/ErrorCapture.h"

#include "core/QuorError.h"

namespace testsupport {

QString errorMessageOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        return localizedDescription(error);
    }
    return {};
}

} // namespace testsupport
