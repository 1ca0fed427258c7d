#pragma once

#include <QString>

namespace platform {

// The platform command-line tools the portal runs.
enum class Tool
{
    codesign,
    spctl,
    ditto,
    hdiutil,
    xattr,
    lsregister,
    zip,
};

// The absolute path of a tool, from a table compiled into the program: the
// system's own tools on macOS, our stand-ins in the bundle's Helpers folder
// elsewhere (and the real Info-ZIP zip). Nothing at run time (no environment
// variable, no setting) can change it.
QString toolPath(Tool tool);

// The folder where the code-signing and notarization tools find the trusted
// team keys (teams/<TEAMID>.pub) and the notary key (notary.pub). Compiled in.
QString platformTrustDirectory();

} // namespace platform
