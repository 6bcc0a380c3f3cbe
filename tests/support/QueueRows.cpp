/*
 * Fills the offline queue's store directly through its context and reads back the location ids of
 * its rows. It also blocks deletes with a SQLite trigger, made through a separate connection to
 * the sandbox's store file.
 */
#include "support/QueueRows.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "pipeline/CoreDataStack.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::testing {

bool storeBacklog(MQTTDataStorageManager& queue, int count) {
  auto context = queue.context();
  bool saved = false;
  // All rows are inserted and saved inside one performAndWait, so the call returns only after the
  // save has finished.
  context->performAndWait([&] {
    for (int i = 0; i < count; ++i) {
      auto row = platform::insertNewObject<MqttLocationData>(*context);
      row.set_latitude(52.0 + i / 10000.0);
      row.set_longitude(13.4);
      char id[25];
      // Eight fixed characters and the index as 16 hex digits make 24 characters, and the buffer
      // holds them plus the terminator; for example, row 10 gives 65a0c0de000000000000000a.
      std::snprintf(id, sizeof id, "65a0c0de%016x", i);
      row.set_location_id(std::string(id));
      row.set_recorded_at("2026-01-01T00:00:00.000Z");
    }
    saved = !context->save().has_value();
  });
  return saved;
}

Ids queuedIds(MQTTDataStorageManager& queue) {
  Ids ids;
  // A row without a location id counts as an empty string, and the multiset keeps duplicates.
  for (const auto& row : queue.fetchDeviceData()) ids.insert(row.location_id().value_or(""));
  return ids;
}

RefusedDeletes::RefusedDeletes() {
  const auto file =
      platform::Environment::current().sandbox()->documents() / CoreDataStack::kStoreFileName;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
  // Waits up to ten seconds for a lock that another connection holds, instead of failing at once.
  sqlite3_busy_timeout(db_, 10'000);
  EXPECT_EQ(sqlite3_exec(db_,
                         "CREATE TRIGGER refuse_deletes BEFORE DELETE ON MqttLocationData "
                         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db_);
}

RefusedDeletes::~RefusedDeletes() {
  end();
  sqlite3_close(db_);
}

bool RefusedDeletes::end() {
  return sqlite3_exec(db_, "DROP TRIGGER IF EXISTS refuse_deletes", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

}  // namespace tarvolin::testing
