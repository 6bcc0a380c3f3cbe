// Ids put into REST paths and query strings. An id is outside input (a stored user id, a trip id
// from the host, a campaign id from a push), so it is encoded before it joins a URL: it can then
// neither add a query pair, nor leave its path segment, nor make the URL unparsable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvolin {

/// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" written as "%" and two upper-case
/// hexadecimal digits. Hexadecimal and numeric ids come back unchanged.
std::string percentEncoded(std::string_view text);

/// The id encoded to stand as one whole path segment; absent for "", "." and "..", which name no
/// segment of their own however they are encoded (servers read "%2E" as ".").
std::optional<std::string> pathSegment(std::string_view id);

}  // namespace tarvolin
