/*
 * Binds the two blocking engine calls of the options to InstallerEngine's own functions.
 */
#include "state/QuorStateOptions.h"

QuorEngineCalls QuorEngineCalls::engine()
{
    QuorEngineCalls calls;
    calls.fetchVerifiedManifest = &InstallerEngine::fetchVerifiedManifest;
    calls.installOrUpdate = &InstallerEngine::installOrUpdate;
    return calls;
}
