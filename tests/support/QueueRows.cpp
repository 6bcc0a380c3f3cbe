#include "support/QueueRows.hpp"

#include <cstdio>

namespace tarvolin::testing {

bool storeBacklog(MQTTDataStorageManager& queue, int count) {
  auto context = queue.context();
  bool saved = false;
  context->performAndWait([&] {
    for (int i = 0; i < count; ++i) {
      auto row = platform::insertNewObject<MqttLocationData>(*context);
      row.set_latitude(52.0 + i / 10000.0);
      row.set_longitude(13.4);
      char id[25];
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
  for (const auto& row : queue.fetchDeviceData()) ids.insert(row.location_id().value_or(""));
  return ids;
}

}  // namespace tarvolin::testing
