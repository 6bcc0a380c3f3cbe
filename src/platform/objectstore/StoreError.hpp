// The error of an object-store operation: a domain, a code and user information, with the
// error that caused it (if any) kept as the underlying error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvolin::platform {

struct StoreError {
  // User-information keys.
  static constexpr const char* kDescriptionKey = "NSLocalizedDescription";
  static constexpr const char* kFailureReasonKey = "NSLocalizedFailureReason";
  static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

  // Domains of the errors the store itself makes.
  static constexpr const char* kStoreDomain = "ObjectStore";  // codes: StoreCode
  static constexpr const char* kSQLiteDomain = "SQLite";      // codes: SQLite's result codes

  enum StoreCode {
    kNoStore = 1,        // the context has no coordinator, or it has no store
    kUnknownEntity,      // no entity of that name in the model
    kUnknownAttribute,   // no attribute (or relationship) of that name in the entity
    kWrongValueType,     // a predicate value of another kind than its attribute
    kSchemaVersion,      // the file was written for another schema version
    kInvalidModel,       // the model cannot be stored (names, relationships)
    kStoreAlreadyAdded,  // the coordinator already has its store
    // The store file is damaged and another connection has it open, so it stays at its name
    // until that one lets it go; the store said so on the console once itself.
    kStoreFileInUse
  };

  std::string domain;
  int code = 0;
  /// In insertion order; the underlying error is shown under kUnderlyingErrorKey.
  std::vector<std::pair<std::string, std::string>> userInfo;
  std::shared_ptr<const StoreError> underlying;

  /// An error whose user information holds only its description.
  static StoreError make(std::string domain, int code, std::string description);

  /// True when the store said this error on the console itself already (kStoreFileInUse), so
  /// that its users do not say it again.
  bool saidAlready() const { return domain == kStoreDomain && code == kStoreFileInUse; }

  /// The description entry, or empty text.
  std::string localizedDescription() const;
  /// `Error Domain=<domain> Code=<code> "<description>" UserInfo={...}`.
  std::string description() const;
  /// `{key=value, ...}`, the underlying error written with its description.
  std::string userInfoDescription() const;
};

}  // namespace tarvolin::platform
