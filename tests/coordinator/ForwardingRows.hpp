// A table of public operations, each called once from C++ and once through the C interface: the
// coordinator operations it reached, as the replaced coordinator notes them in the journal, and
// what the host's handler received, in words.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Journal.hpp"
#include "tarvolin/Tarvolin.hpp"
#include "tarvolin/tarvolin.h"

namespace tarvolin::testing {

/// An argument in words: quoted, or "-" when absent.
inline std::string shown(const std::optional<std::string>& text) {
  return text ? "'" + *text + "'" : "-";
}

/// Message handlers that report "message <text>" and "error <code> <message>".
inline Tarvolin::MessageHandler cppMessage(Journal& reports) {
  return [&reports](std::optional<std::string> message, std::optional<TarvolinError> error) {
    if (message) reports.add("message " + *message);
    if (error) reports.add("error " + error->code() + " " + error->message());
  };
}
inline void cMessage(const char* message, const tarvolin_error* error, void* data) {
  auto& reports = *static_cast<Journal*>(data);
  if (message != nullptr) reports.add(std::string("message ") + message);
  if (error != nullptr) reports.add(std::string("error ") + error->code + " " + error->message);
}

struct ForwardingRow {
  const char* name;
  std::function<void(Journal& reports)> cpp;
  std::function<void(Journal& reports)> c;
  std::vector<std::string> calls;
  std::vector<std::string> reports;
};

inline void expectForwarding(const Journal& journal, const std::vector<ForwardingRow>& rows) {
  for (const auto& row : rows) {
    for (const bool fromC : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (fromC ? " from C" : " from C++"));
      const auto before = journal.entries().size();
      Journal reports;
      (fromC ? row.c : row.cpp)(reports);
      const auto entries = journal.entries();
      EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(before),
                                         entries.end()),
                row.calls);
      EXPECT_EQ(reports.entries(), row.reports);
    }
  }
}

}  // namespace tarvolin::testing
