/*
 * Defines attribute values, entity building and model checking for the object store. Entities
 * gather attributes and relationships in call order, and both kinds are found by a linear search
 * that returns the first match by name. problem validates in two passes, names first and
 * relationship pairs second, so destinations are looked up only once every name has passed.
 */
#include "platform/objectstore/ManagedObjectModel.hpp"

#include <cmath>
#include <set>

namespace tarvolin::platform {

namespace {

// Accepts 1 to 64 ASCII letters, digits and underscores with no leading digit: "a1" and "_x" pass,
// "1a" and "a-b" fail.
bool isIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

template <class Items>
std::optional<std::size_t> indexByName(const Items& items, std::string_view name) {
  // Returns the position of the first item with that name, or nothing when none has it.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

AttributeValue AttributeValue::defaultFor(AttributeType type) {
  switch (type) {
    case AttributeType::Text:
      return AttributeValue(std::nullopt);
    case AttributeType::Double:
      return AttributeValue(0.0);
    case AttributeType::Int16:
      return AttributeValue(std::int16_t{0});
    case AttributeType::Bool:
      // Bool leaves the switch and takes the final return of false.
      break;
  }
  return AttributeValue(false);
}

bool AttributeValue::operator==(const AttributeValue& other) const {
  const double* a = real();
  const double* b = other.real();
  // Checked first because plain variant comparison uses double equality, where NaN never equals
  // NaN.
  if (a && b && std::isnan(*a) && std::isnan(*b)) return true;
  return data_ == other.data_;
}

EntityDescription& EntityDescription::attribute(std::string name, AttributeType type) {
  attributes_.push_back({std::move(name), type, false});
  return *this;
}

EntityDescription& EntityDescription::indexed(std::string_view attribute) {
  // An unknown attribute name is ignored.
  if (auto index = attributeIndex(attribute)) attributes_[*index].indexed = true;
  return *this;
}

EntityDescription& EntityDescription::toMany(std::string name, std::string destination,
                                             std::string inverse) {
  relationships_.push_back({std::move(name), std::move(destination), std::move(inverse), true});
  return *this;
}

EntityDescription& EntityDescription::toOne(std::string name, std::string destination,
                                            std::string inverse) {
  relationships_.push_back({std::move(name), std::move(destination), std::move(inverse), false});
  return *this;
}

std::optional<std::size_t> EntityDescription::attributeIndex(std::string_view name) const {
  return indexByName(attributes_, name);
}

std::optional<std::size_t> EntityDescription::relationshipIndex(std::string_view name) const {
  return indexByName(relationships_, name);
}

ManagedObjectModel::ManagedObjectModel(std::string name, int version,
                                       std::vector<EntityDescription> entities)
    : name_(std::move(name)), version_(version), entities_(std::move(entities)) {}

const EntityDescription* ManagedObjectModel::entity(std::string_view name) const {
  for (const auto& entity : entities_) {
    if (entity.name() == name) return &entity;
  }
  return nullptr;
}

std::optional<std::string> ManagedObjectModel::problem() const {
  if (version_ < 1) return "the model version must be positive";
  std::set<std::string> entityNames;
  for (const auto& entity : entities_) {
    if (!isIdentifier(entity.name()) || !entityNames.insert(entity.name()).second) {
      return "bad or repeated entity name '" + entity.name() + "'";
    }
    // Attributes and to-one relationships share the entity's columns, beside "pk".
    std::set<std::string> columns{"pk"};
    // Seeding the set with "pk" makes an attribute or relationship of that name count as repeated.
    for (const auto& attribute : entity.attributes()) {
      if (!isIdentifier(attribute.name) || !columns.insert(attribute.name).second) {
        return "bad or repeated attribute '" + attribute.name + "' in " + entity.name();
      }
    }
    for (const auto& relationship : entity.relationships()) {
      // Relationship names go into the same set, so a relationship may not reuse an attribute's
      // name.
      if (!isIdentifier(relationship.name) || !columns.insert(relationship.name).second) {
        return "bad or repeated relationship '" + relationship.name + "' in " + entity.name();
      }
    }
  }
  for (const auto& entity : entities_) {
    for (const auto& relationship : entity.relationships()) {
      const auto* destination = this->entity(relationship.destination);
      const auto inverse =
          destination ? destination->relationshipIndex(relationship.inverse) : std::nullopt;
      const auto* back = inverse ? &destination->relationships()[*inverse] : nullptr;
      // The inverse must exist on the destination, lead back to this entity and name this
      // relationship in turn; two to-many sides are refused, while two to-one sides pass.
      if (!back || back->destination != entity.name() || back->inverse != relationship.name ||
          (relationship.toMany && back->toMany)) {
        return "relationship " + entity.name() + "." + relationship.name +
               " needs an inverse that points back (and a to-one side)";
      }
    }
  }
  return std::nullopt;
}

}  // namespace tarvolin::platform
