// Text from clients on its way into a log line: control bytes and bytes outside ASCII become
// '?', and long text is cut, so that no client can forge or flood log lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvolin::devserver {

std::string printable(std::string_view text, std::size_t most = 120);

}  // namespace tarvolin::devserver
