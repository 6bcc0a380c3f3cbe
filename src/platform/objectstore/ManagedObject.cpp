/*
 * Holds one object's typed attribute values and relationship links, indexed as its entity
 * description lists them. Every read checks that the named attribute exists and has the requested
 * type, and falls back to the type's default otherwise. A successful write marks its slot changed
 * and tells the owning context through didChange. A to-many relationship is stored only on its
 * members, as each member's inverse to-one link. Reading it goes through the context, which uses
 * linksTo to match members against this object.
 */
#include "platform/objectstore/ManagedObject.hpp"

#include "platform/objectstore/ManagedObjectContext.hpp"

namespace tarvolin::platform {

ManagedObject::ManagedObject(std::shared_ptr<const ManagedObjectModel> model,
                             const EntityDescription& entity,
                             std::weak_ptr<ManagedObjectContext> context, State state)
    : model_(std::move(model)),
      entity_(&entity),
      context_(std::move(context)),
      state_(state),
      changedValues_(entity.attributes().size(), false),
      links_(entity.relationships().size()),
      changedLinks_(entity.relationships().size(), false) {
  // Each value starts as its attribute type's default, so values_ lines up index for index with
  // entity.attributes(), just as changedValues_ does.
  for (const auto& attribute : entity.attributes()) {
    values_.push_back(AttributeValue::defaultFor(attribute.type));
  }
}

bool ManagedObject::hasChanges() const {
  // Clean and Gone objects count as unchanged.
  return state_ == State::Inserted || state_ == State::Updated || state_ == State::Deleted;
}

std::optional<std::size_t> ManagedObject::attributeOf(std::string_view name,
                                                      AttributeType type) const {
  auto index = entity_->attributeIndex(name);
  // A name that exists with another type also fails here: an Int16 attribute asked for as Text
  // reads as absent text.
  if (index && entity_->attributes()[*index].type == type) return index;
  return std::nullopt;
}

AttributeValue ManagedObject::value(std::string_view attribute) const {
  // No type check here: any known attribute is returned as stored, and an unknown name gives a
  // null value.
  if (auto index = entity_->attributeIndex(attribute)) return values_[*index];
  return AttributeValue(std::nullopt);
}

bool ManagedObject::setValue(std::string_view attribute, AttributeValue value) {
  // The value's own type picks the match, so a double written to an Int16 attribute is refused and
  // the context is not notified.
  auto index = attributeOf(attribute, value.type());
  if (!index) return false;
  values_[*index] = std::move(value);
  changedValues_[*index] = true;
  didChange();
  return true;
}

std::optional<std::string> ManagedObject::text(std::string_view attribute) const {
  auto index = attributeOf(attribute, AttributeType::Text);
  // Dereferencing is sound because a slot only ever holds its attribute's type, given the
  // constructor's defaults and setValue's check.
  return index ? *values_[*index].text() : std::nullopt;
}

double ManagedObject::real(std::string_view attribute) const {
  auto index = attributeOf(attribute, AttributeType::Double);
  return index ? *values_[*index].real() : 0.0;
}

std::int16_t ManagedObject::int16(std::string_view attribute) const {
  auto index = attributeOf(attribute, AttributeType::Int16);
  return index ? *values_[*index].int16() : std::int16_t{0};
}

bool ManagedObject::flag(std::string_view attribute) const {
  auto index = attributeOf(attribute, AttributeType::Bool);
  return index ? *values_[*index].flag() : false;
}

void ManagedObject::setText(std::string_view attribute, std::optional<std::string> value) {
  setValue(attribute, AttributeValue(std::move(value)));
}
void ManagedObject::setReal(std::string_view attribute, double value) {
  setValue(attribute, AttributeValue(value));
}
void ManagedObject::setInt16(std::string_view attribute, std::int16_t value) {
  setValue(attribute, AttributeValue(value));
}
void ManagedObject::setFlag(std::string_view attribute, bool value) {
  setValue(attribute, AttributeValue(value));
}

std::vector<ObjectPtr> ManagedObject::relatedObjects(std::string_view relationship) const {
  auto index = entity_->relationshipIndex(relationship);
  auto context = context_.lock();
  // Works only for a to-many relationship, and only while the context still exists.
  if (!index || !entity_->relationships()[*index].toMany || !context) return {};
  return context->relatedObjects(*this, *index);
}

bool ManagedObject::addRelatedObject(std::string_view relationship, const ObjectPtr& member) {
  auto index = entity_->relationshipIndex(relationship);
  if (!index || !member || isDeleted() || member->isDeleted()) return false;
  const auto& description = entity_->relationships()[*index];
  if (!description.toMany || member->entity_->name() != description.destination) return false;
  if (member->context_.lock() != context_.lock()) return false;
  auto inverse = member->entity_->relationshipIndex(description.inverse);
  if (!inverse) return false;
  // Only the member changes: its inverse points at this object in memory with row id 0. The member
  // is the one marked changed, and this object stays untouched.
  member->links_[*inverse] = Link{shared_from_this(), 0};
  member->changedLinks_[*inverse] = true;
  member->didChange();
  return true;
}

ObjectPtr ManagedObject::relatedObject(std::string_view relationship) const {
  auto index = entity_->relationshipIndex(relationship);
  auto context = context_.lock();
  // Works only for a to-one relationship.
  if (!index || entity_->relationships()[*index].toMany || !context) return nullptr;
  return context->relatedObject(*this, *index);
}

void ManagedObject::didChange() {
  if (auto context = context_.lock()) context->didChange(*this);
}

bool ManagedObject::linksTo(std::size_t relationship, const ManagedObject& target) const {
  const auto& link = links_[relationship];
  // An in-memory target takes precedence. Otherwise the row ids are compared, and an unsaved
  // target (pk 0) never matches a zero link id.
  if (link.object) return link.object.get() == &target;
  return target.pk_ > 0 && link.pk == target.pk_;
}

void ManagedObject::clearChanges() {
  // Clears only the change flags and leaves state_ as it is.
  changedValues_.assign(changedValues_.size(), false);
  changedLinks_.assign(changedLinks_.size(), false);
}

}  // namespace tarvolin::platform
