#pragma once

#include "core/Localization.h"

namespace testsupport {

// Sets the interface language for a scope (or only restores it) and puts
// English back when the scope ends, so no test leaves another language behind.
class LanguageGuard
{
public:
    LanguageGuard() { }
    explicit LanguageGuard(AppLanguage language) { L10n::shared().setLanguage(language); }
    ~LanguageGuard() { L10n::shared().setLanguage(AppLanguage::en); }
    LanguageGuard(const LanguageGuard&) = delete;
    LanguageGuard& operator=(const LanguageGuard&) = delete;
};

} // namespace testsupport
