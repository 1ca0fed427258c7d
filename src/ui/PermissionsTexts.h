#pragma once

// The permissions assistant's cards and cheat sheet: which cards, how each
// looks, and what each says in the three languages.

#include "core/Localization.h"
#include "state/QuorHelpRouter.h"
#include "state/QuorPermissionsModel.h"

#include <QString>

namespace PermissionsTexts {

enum CardIndex
{
    installCard,
    foldersCard,
    volumesCard,
    loginCard,
    catalogCard
};

inline const char* const cardKeys[] = { "install", "folders", "volumes", "login", "catalog" };

struct CardLook
{
    const char* symbol;
    QuorTint tint;
};

inline const CardLook cardLooks[] = {
    { "folder.badge.gearshape", QuorTint::teal }, { "folder.fill", QuorTint::blue },
    { "externaldrive.fill", QuorTint::purple },   { "power", QuorTint::indigo },
    { "checkmark.seal.fill", QuorTint::green },
};

QString cardTitle(int card, AppLanguage language);
QString cardWhy(int card, AppLanguage language);
QString cardAction(int card, AppLanguage language);
// The catalog card's state comes from the state object, not from the probes.
QuorPermissionState catalogState(bool verified, AppLanguage language);
// The cheat sheet's steps, from 0.
QString stepText(int step, AppLanguage language);

} // namespace PermissionsTexts
