#pragma once

// The former name of the plain-text, catalog-text and guide-shortcut helpers,
// kept only for the help views until they include the headers below.

#include "ui/CatalogTexts.h"
#include "ui/GuideShortcut.h"
#include "ui/PlainText.h"

namespace UiText {
using PlainText::keepTermsWhole;
} // namespace UiText
