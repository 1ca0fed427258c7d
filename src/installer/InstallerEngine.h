#pragma once

// The installer engine: catalog sources and fetch-and-verify, the download
// transport and its telemetry, the install pipeline, the installer's folders
// and rollback. A namespace of static operations; it keeps no state.

#include "core/CatalogModels.h"
#include "core/CatalogSecurity.h"
#include "core/QuorJobController.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// ---- Catalog sources ---------------------------------------------------------

// ---- Download telemetry and transport ----------------------------------------

// ---- Installer folders, installed lookup and rollback ------------------------

// ---- Install pipeline ---------------------------------------------------------
