/*
 * Empties the manifest in place so one kept instance can be refilled.
 */
#include "MoxWIXO/Client/WixoClientManifest.h"

namespace MoxWixo
{

void CWixoClientManifest::Clear()
{
    Images.clear();
    Fonts.clear();
    ClientInstall.clear();
    WebSocketUri.clear();
    ClientInfoUpdateIntervalSeconds = 0;
}

} // namespace MoxWixo
