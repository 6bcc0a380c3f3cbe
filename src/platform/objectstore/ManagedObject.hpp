// One row of an entity as a context holds it: typed attribute values and relationships.
//
// An object belongs to its context and, like it, is used only on the main queue. Changes stay
// in memory until the context saves. Accessors take the model's attribute names; an unknown
// name or a value of another kind reads as the kind's default and changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/ManagedObjectModel.hpp"

namespace tarvolin::platform {

class ManagedObjectContext;
class ManagedObject;
using ObjectPtr = std::shared_ptr<ManagedObject>;

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
 public:
  const EntityDescription& entity() const { return *entity_; }
  /// The row id in the store file; 0 until the object has been saved.
  std::int64_t pk() const { return pk_; }
  /// Inserted into its context and not saved yet.
  bool isInserted() const { return state_ == State::Inserted; }
  /// Deleted in its context (saved or not), or its row was found gone at a save.
  bool isDeleted() const { return state_ == State::Deleted || state_ == State::Gone; }
  bool hasChanges() const;

  AttributeValue value(std::string_view attribute) const;
  /// False, changing nothing, for an unknown attribute or a value of another kind.
  bool setValue(std::string_view attribute, AttributeValue value);

  std::optional<std::string> text(std::string_view attribute) const;
  double real(std::string_view attribute) const;
  std::int16_t int16(std::string_view attribute) const;
  bool flag(std::string_view attribute) const;
  void setText(std::string_view attribute, std::optional<std::string> value);
  void setReal(std::string_view attribute, double value);
  void setInt16(std::string_view attribute, std::int16_t value);
  void setFlag(std::string_view attribute, bool value);

  /// The members of a to-many relationship, saved and not yet saved, in no particular order;
  /// empty when they cannot be read.
  std::vector<ObjectPtr> relatedObjects(std::string_view relationship) const;
  /// Adds a member (an object of the destination entity in the same context) by pointing its
  /// inverse at this object; false when the relationship or the member does not fit.
  bool addRelatedObject(std::string_view relationship, const ObjectPtr& member);
  /// The target of a to-one relationship, or null when it has none or it cannot be read.
  ObjectPtr relatedObject(std::string_view relationship) const;

 private:
  friend class ManagedObjectContext;

  enum class State { Inserted, Clean, Updated, Deleted, Gone };
  /// A to-one target: the object itself when set in memory, else the row id read from the file.
  struct Link {
    ObjectPtr object;
    std::int64_t pk = 0;
  };

  ManagedObject(std::shared_ptr<const ManagedObjectModel> model, const EntityDescription& entity,
                std::weak_ptr<ManagedObjectContext> context, State state);

  std::optional<std::size_t> attributeOf(std::string_view name, AttributeType type) const;
  void didChange();
  bool linksTo(std::size_t relationship, const ManagedObject& target) const;
  void clearChanges();

  std::shared_ptr<const ManagedObjectModel> model_;  // keeps entity_ alive
  const EntityDescription* entity_;
  std::weak_ptr<ManagedObjectContext> context_;
  State state_;
  std::int64_t pk_ = 0;
  std::vector<AttributeValue> values_;
  std::vector<bool> changedValues_;
  std::vector<Link> links_;
  std::vector<bool> changedLinks_;
};

}  // namespace tarvolin::platform
