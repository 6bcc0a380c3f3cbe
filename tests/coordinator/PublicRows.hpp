// Rows of the public class and of the C interface: one operation called from C++ and from C,
// the coordinator calls it must make, and what the host's handlers report.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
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

/// Message handlers from C++ and from C that report "message <text>" and "error <code>
/// <message>".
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

struct PublicRow {
  const char* name;
  std::function<void(Journal& reports)> cpp;
  std::function<void(Journal& reports)> c;
  std::vector<std::string> calls;    // noted by the coordinator, in order
  std::vector<std::string> reports;  // noted by the handlers, in order
};

/// Runs each row from C++ and from C, reading the coordinator's calls from `journal`.
inline void checkRows(const std::vector<PublicRow>& rows, const Journal& journal) {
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
