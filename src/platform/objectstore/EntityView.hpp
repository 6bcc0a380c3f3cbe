// Typed views of managed objects: a record class per entity with one accessor pair per
// attribute, generated from the same attribute list that describes the entity in the model, so
// the two cannot drift apart.
//
// An entity header lists its attributes as `X(Kind, name)` (Kind: Text, Double, Int16, Bool)
// and declares its class with TARVOLIN_ENTITY and TARVOLIN_ATTRIBUTE_ACCESSORS. Readers are
// named as the attribute, writers "set_" + the attribute name. Text readers return
// std::optional: absent text is not the empty text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/ManagedObject.hpp"
#include "platform/objectstore/ManagedObjectContext.hpp"

namespace tarvolin::platform {

/// The base of the record classes: a handle on one managed object of the class's entity. A
/// view made from nothing, or from an object of another entity, holds no object; it then reads
/// defaults and ignores writes.
class EntityView {
 public:
  const ObjectPtr& object() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 protected:
  EntityView(ObjectPtr object, std::string_view entity)
      : object_(object && object->entity().name() == entity ? std::move(object) : nullptr) {}

  std::optional<std::string> text(std::string_view name) const {
    return object_ ? object_->text(name) : std::nullopt;
  }
  double real(std::string_view name) const { return object_ ? object_->real(name) : 0.0; }
  std::int16_t int16(std::string_view name) const { return object_ ? object_->int16(name) : 0; }
  bool flag(std::string_view name) const { return object_ && object_->flag(name); }
  void set(std::string_view name, AttributeValue value) {
    if (object_) object_->setValue(name, std::move(value));
  }

  template <class View>
  std::vector<View> related(std::string_view relationship) const {
    std::vector<View> views;
    if (!object_) return views;
    for (auto& member : object_->relatedObjects(relationship)) views.emplace_back(member);
    return views;
  }
  bool addRelated(std::string_view relationship, const EntityView& member) {
    return object_ && object_->addRelatedObject(relationship, member.object_);
  }
  template <class View>
  std::optional<View> relatedOne(std::string_view relationship) const {
    auto target = object_ ? object_->relatedObject(relationship) : nullptr;
    return target ? std::optional<View>(View(target)) : std::nullopt;
  }

 private:
  ObjectPtr object_;
};

/// A new object of the view's entity in the context, as that view.
template <class View>
View insertNewObject(ManagedObjectContext& context) {
  return View(context.insertNewObject(View::entityName));
}

/// The fetched objects as views of their entity.
template <class View>
std::vector<View> viewsOf(const std::vector<ObjectPtr>& objects) {
  return std::vector<View>(objects.begin(), objects.end());
}

}  // namespace tarvolin::platform

/// Declares the record class's name, constructor and fetch request.
#define TARVOLIN_ENTITY(Class)                                             \
 public:                                                                   \
  static constexpr std::string_view entityName = #Class;                   \
  explicit Class(::tarvolin::platform::ObjectPtr object = nullptr)         \
      : ::tarvolin::platform::EntityView(std::move(object), entityName) {} \
  static ::tarvolin::platform::FetchRequest fetchRequest() {               \
    return ::tarvolin::platform::FetchRequest(std::string(entityName));    \
  }

/// One reader and one writer for an attribute of the given kind.
#define TARVOLIN_ATTRIBUTE_ACCESSORS(Kind, name) TARVOLIN_ACCESSORS_##Kind(name)

#define TARVOLIN_ACCESSORS_Text(name)                 \
  std::optional<std::string> name() const {           \
    return text(#name);                               \
  }                                                   \
  void set_##name(std::optional<std::string> value) { \
    set(#name, std::move(value));                     \
  }
#define TARVOLIN_ACCESSORS_Double(name) \
  double name() const {                 \
    return real(#name);                 \
  }                                     \
  void set_##name(double value) {       \
    set(#name, value);                  \
  }
#define TARVOLIN_ACCESSORS_Int16(name)  \
  std::int16_t name() const {           \
    return int16(#name);                \
  }                                     \
  void set_##name(std::int16_t value) { \
    set(#name, value);                  \
  }
#define TARVOLIN_ACCESSORS_Bool(name) \
  bool name() const {                 \
    return flag(#name);               \
  }                                   \
  void set_##name(bool value) {       \
    set(#name, value);                \
  }

/// The attribute's position in a stored row (StoredRow::values), as an enumerator: an entity
/// lists its attributes with this inside an enum to read rows by index instead of by name.
#define TARVOLIN_ATTRIBUTE_INDEX(Kind, name) name,

/// In the model: the entity's attribute of the given kind.
#define TARVOLIN_MODEL_ATTRIBUTE(Kind, name) \
  .attribute(#name, ::tarvolin::platform::AttributeType::Kind)
