// The user-agent text sent with every REST request.
#pragma once

#include <string>

namespace tarvolin {

/// "TarvolinSDK/<host app version> <model name> <system name>/<system version>
/// CFNetwork/<HTTP library version> Darwin/<kernel release>", built afresh on each call. A value
/// the platform cannot give is empty text; a kernel release that is not ASCII counts as none.
std::string UAString();

}  // namespace tarvolin
