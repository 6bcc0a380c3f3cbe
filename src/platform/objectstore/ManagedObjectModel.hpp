// The object model of the object store: named entities in a fixed order, each with typed
// attributes and relationships. A model is built once in code and never changes afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolin::platform {

enum class AttributeType { Text, Double, Int16, Bool };

/// One attribute value. Text may be absent, and absent text is not the empty text; the other
/// kinds always hold a value. Constructors are exact on purpose: a plain `int` does not pick a
/// kind by itself.
class AttributeValue {
 public:
  AttributeValue(std::nullopt_t) : data_(std::optional<std::string>()) {}
  AttributeValue(std::optional<std::string> text) : data_(std::move(text)) {}
  AttributeValue(std::string text) : data_(std::optional<std::string>(std::move(text))) {}
  AttributeValue(const char* text) : data_(std::optional<std::string>(std::string(text))) {}
  AttributeValue(double number) : data_(number) {}
  AttributeValue(std::int16_t number) : data_(number) {}
  AttributeValue(bool flag) : data_(flag) {}

  /// The value an attribute of the type has before anything is stored: absent, 0 or false.
  static AttributeValue defaultFor(AttributeType type);

  AttributeType type() const { return static_cast<AttributeType>(data_.index()); }
  const std::optional<std::string>* text() const { return std::get_if<0>(&data_); }
  const double* real() const { return std::get_if<1>(&data_); }
  const std::int16_t* int16() const { return std::get_if<2>(&data_); }
  const bool* flag() const { return std::get_if<3>(&data_); }

  /// Equal kinds and values; two NaNs count as equal, as the store keeps both the same way.
  bool operator==(const AttributeValue& other) const;

 private:
  // The order follows AttributeType.
  std::variant<std::optional<std::string>, double, std::int16_t, bool> data_;
};

struct AttributeDescription {
  std::string name;
  AttributeType type;
  bool indexed = false;
};

/// A to-many relationship is kept through its to-one inverse on the destination entity, so
/// every to-many relationship needs one.
struct RelationshipDescription {
  std::string name;
  std::string destination;
  std::string inverse;
  bool toMany = false;
};

class EntityDescription {
 public:
  explicit EntityDescription(std::string name) : name_(std::move(name)) {}

  // Building, in the order the attributes and relationships are to be kept.
  EntityDescription& attribute(std::string name, AttributeType type);
  /// Marks an attribute that lookups compare against, so the store keeps an index on it.
  EntityDescription& indexed(std::string_view attribute);
  EntityDescription& toMany(std::string name, std::string destination, std::string inverse);
  EntityDescription& toOne(std::string name, std::string destination, std::string inverse);

  const std::string& name() const { return name_; }
  const std::vector<AttributeDescription>& attributes() const { return attributes_; }
  const std::vector<RelationshipDescription>& relationships() const { return relationships_; }
  std::optional<std::size_t> attributeIndex(std::string_view name) const;
  std::optional<std::size_t> relationshipIndex(std::string_view name) const;

 private:
  std::string name_;
  std::vector<AttributeDescription> attributes_;
  std::vector<RelationshipDescription> relationships_;
};

class ManagedObjectModel {
 public:
  /// `version` is the schema version the store file records; a file of another version is
  /// not opened with this model.
  ManagedObjectModel(std::string name, int version, std::vector<EntityDescription> entities);

  const std::string& name() const { return name_; }
  int version() const { return version_; }
  /// The entities in model order.
  const std::vector<EntityDescription>& entities() const { return entities_; }
  const EntityDescription* entity(std::string_view name) const;

  /// What is wrong with the model, or nothing: names are plain identifiers, unique within their
  /// scope and not "pk"; relationships name existing entities and inverses that point back.
  std::optional<std::string> problem() const;

 private:
  std::string name_;
  int version_;
  std::vector<EntityDescription> entities_;
};

}  // namespace tarvolin::platform
