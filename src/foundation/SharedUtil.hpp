// The settings store: typed access to the library's one settings suite ("dodudovovode") and to
// the secure items that hold its secrets.
//
// Writes take the value first and the key second, and are on disk when they return (the
// platform suite persists every change; a write that could not reach the file stays in memory
// and is retried by the next write). Reads never fail: nothing stored, an empty text, or a value
// of another kind gives the reader's default. Each single operation is safe from any thread;
// sequences of operations are not atomic, and the last write wins.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/DefaultsSuite.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin {

class SharedUtil {
 public:
  SharedUtil() = delete;

  static void setDefaultString(const std::string& value, const std::string& key);
  /// Empty text when nothing is stored or the value is not a text.
  static std::string getDefaultString(const std::string& key);

  static void setDefaultInteger(std::int64_t value, const std::string& key);
  /// A stored number as an integer (a flag is 0 or 1, a double is cut toward zero and 0 when
  /// outside the integer range); 0 otherwise.
  static std::int64_t getDefaultInteger(const std::string& key);

  static void setDefaultDouble(double value, const std::string& key);
  /// A stored number as a double (a flag is 0.0 or 1.0); 0.0 otherwise.
  static double getDefaultDouble(const std::string& key);

  static void setDefaultDate(platform::Date value, const std::string& key);
  /// The stored date; otherwise the clock's present moment (nothing is stored by reading).
  static platform::Date getDefaultDate(const std::string& key);

  static void setDefaultArray(const std::vector<std::string>& value, const std::string& key);
  /// The stored list when every element is a text; an empty list otherwise.
  static std::vector<std::string> getDefaultArray(const std::string& key);

  static void setDefaultBoolean(bool value, const std::string& key);
  /// A stored number read as a flag (any non-zero number is true); false otherwise.
  static bool getDefaultBoolean(const std::string& key);
  /// The same reading of a value taken from the suite, for a caller that reads many keys through
  /// one handle of it.
  static bool asBoolean(const std::optional<platform::Value>& value);
  /// What getDefaultString and getDefaultInteger make of a stored value.
  static std::string asText(const std::optional<platform::Value>& value);
  static std::int64_t asInteger(const std::optional<platform::Value>& value);
  /// The same for a value handed over by DefaultsSuite::readEach (null: nothing stored).
  static bool asBoolean(const platform::Value* value);
  static std::string asText(const platform::Value* value);
  static std::int64_t asInteger(const platform::Value* value);

  static void setDefaultDictionary(const platform::Value::Dictionary& value,
                                   const std::string& key);
  /// The stored dictionary; an empty one otherwise.
  static platform::Value::Dictionary getDefaultDictionary(const std::string& key);

  static void removeKey(const std::string& key);
  /// Writes every key's value as one change: one write on disk for all of them.
  static void setDefaults(platform::Value::Dictionary values);
  /// The same for the keys that hold nothing; a key that holds a value keeps it, also one
  /// another thread writes at the same moment (DefaultsSuite::setWhereAbsent).
  static void setDefaultsWhereAbsent(platform::Value::Dictionary values);

  /// Stores the secret as the secure item named by the key, replacing an earlier one. False
  /// when the secure store refused it (the earlier item, if any, is then left as it was).
  static bool setSecureString(const std::string& value, const std::string& key);
  /// The secure item's text; empty text when there is none.
  static std::string getSecureString(const std::string& key);
  /// True when no such item exists afterwards.
  static bool removeSecureString(const std::string& key);

  /// The suite handle, for untyped reads and writes (the suite persists every change too).
  /// Taken from the environment's defaults store; absent only when that store cannot open the
  /// suite, in which case every typed read gives its default and writes do nothing.
  static std::shared_ptr<platform::DefaultsSuite> userDefaultValue();
};

}  // namespace tarvolin
