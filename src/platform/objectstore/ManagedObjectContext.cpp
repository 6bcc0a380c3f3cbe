/*
 * Keeps a main-queue context's unsaved work over a store coordinator. Inserted, updated and
 * deleted objects sit in three lists, pending batch deletes in a fourth, and saved objects are
 * found again by entity and primary key through a weak registry. Public calls wrap their work in
 * onQueue, which goes through performAndWait, so nested calls such as save into hasChanges run
 * inline. Requests are first checked by resolve, which yields an entity, a store condition and an
 * in-memory matcher, and fetchObjects merges stored rows with the lists. save turns the lists into
 * one ChangeSet and, only on success, writes back keys and states and empties the lists.
 */
#include "platform/objectstore/ManagedObjectContext.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/Environment.hpp"

namespace tarvolin::platform {

namespace {

// Wraps a code in the store's error domain; every request problem this file reports goes through
// here.
StoreError requestError(StoreError::StoreCode code, std::string description) {
  return StoreError::make(StoreError::kStoreDomain, code, std::move(description));
}

// Matches by address, not by value, so another object with equal values stays in the list.
void removeFrom(std::vector<ObjectPtr>& objects, const ManagedObject& object) {
  std::erase_if(objects, [&](const ObjectPtr& item) { return item.get() == &object; });
}

}  // namespace

// What resolve produces: condition goes to the store, matches tests objects in memory, and
// attribute is the condition's column position, by which a pending delete compares stored rows.
struct ManagedObjectContext::Query {
  const EntityDescription* entity = nullptr;
  std::optional<StoreCondition> condition;
  std::optional<std::size_t> attribute;  // the condition's, by index
  Matcher matches;
};

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::make(
    std::shared_ptr<const ManagedObjectModel> model,
    std::shared_ptr<PersistentStoreCoordinator> coordinator) {
  // Built with new because the constructor is private, which std::make_shared cannot reach; shared
  // ownership is needed since objects hold the context through weak_from_this.
  return std::shared_ptr<ManagedObjectContext>(
      new ManagedObjectContext(std::move(model), std::move(coordinator)));
}

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<const ManagedObjectModel> model,
                                           std::shared_ptr<PersistentStoreCoordinator> coordinator)
    : model_(std::move(model)), coordinator_(std::move(coordinator)) {}

void ManagedObjectContext::setAutomaticallyMergesChangesFromParent(bool merges) {
  mergesChanges_ = merges;
}

bool ManagedObjectContext::automaticallyMergesChangesFromParent() const {
  return mergesChanges_;
}

void ManagedObjectContext::performAndWait(const Task& work) const {
  Environment::current().mainQueue()->sync(work);
}

void ManagedObjectContext::perform(Task work) const {
  Environment::current().mainQueue()->async(std::move(work));
}

ObjectPtr ManagedObjectContext::insertNewObject(std::string_view entityName) {
  // Null when there is no model or the entity is unknown. The object keeps only a weak link back,
  // and inserted_ owns it until a save or deleteObject.
  return onQueue<ObjectPtr>([&]() -> ObjectPtr {
    const auto* entity = model_ ? model_->entity(entityName) : nullptr;
    if (!entity) return nullptr;
    ObjectPtr object(
        new ManagedObject(model_, *entity, weak_from_this(), ManagedObject::State::Inserted));
    inserted_.push_back(object);
    return object;
  });
}

std::optional<StoreError> ManagedObjectContext::resolve(const FetchRequest& request,
                                                        Query& query) const {
  // Fails on an unknown entity, an unknown attribute, or a value whose kind differs from the
  // attribute's, all before any store access. For attributes [title Text, count Int16] and count
  // == int16 3, index is 1 and the matcher compares values_[1] with 3.
  query.entity = model_ ? model_->entity(request.entityName) : nullptr;
  if (!query.entity) {
    return requestError(StoreError::kUnknownEntity, "no entity " + request.entityName);
  }
  if (!request.predicate) {
    // Without a predicate every object of the entity matches and the condition stays empty.
    query.matches = [](const ManagedObject&) { return true; };
    return std::nullopt;
  }
  // Named members rather than a structured binding: clang 14 cannot capture a binding.
  const auto& attribute = request.predicate->attribute;
  const auto& value = request.predicate->value;
  auto index = query.entity->attributeIndex(attribute);
  if (!index) {
    return requestError(StoreError::kUnknownAttribute,
                        "no attribute '" + attribute + "' in " + query.entity->name());
  }
  if (query.entity->attributes()[*index].type != value.type()) {
    return requestError(StoreError::kWrongValueType,
                        "a value of another kind for " + query.entity->name() + "." + attribute);
  }
  query.condition = StoreCondition{attribute, value};
  query.attribute = *index;
  // Index and value are captured by copy, so the matcher outlives the request it came from.
  query.matches = [index = *index, value](const ManagedObject& object) {
    return object.values_[index] == value;
  };
  return std::nullopt;
}

std::optional<StoreError> ManagedObjectContext::storeMissing() const {
  // A coordinator without a store answers for itself: it may be due to try its file again.
  if (coordinator_) return std::nullopt;
  return requestError(StoreError::kNoStore, "the context has no persistent store");
}

FetchResult ManagedObjectContext::fetch(const FetchRequest& request) {
  return onQueue<FetchResult>([&] {
    Query query;
    // A resolve error comes back with no objects and without touching the store.
    if (auto error = resolve(request, query)) return FetchResult{{}, error};
    return fetchObjects(*query.entity, query.condition, query.matches, true, request.range);
  });
}

FetchResult ManagedObjectContext::fetchObjects(const EntityDescription& entity,
                                               const std::optional<StoreCondition>& condition,
                                               const Matcher& matches, bool readStore,
                                               const RowRange& range) {
  FetchResult result;
  std::vector<StoredRow> rows;
  // With readStore false, rows stays empty, so only unsaved updates and inserts can be returned.
  if (readStore) {
    if (auto error = storeMissing()) return {{}, error};
    if (auto error = coordinator_->fetchRows(entity, condition, rows, range)) return {{}, error};
  }
  // Drops registry entries whose objects nobody holds any more, so such a row gets a fresh object
  // below.
  std::erase_if(registered_, [](const auto& entry) { return entry.second.expired(); });
  std::unordered_set<const ManagedObject*> seen;
  for (auto& row : rows) {
    // Rows that a pending deleteMatching will remove are hidden before any object is made for
    // them.
    if (deletedMatching(entity, row)) continue;
    // Reusing the registered object keeps one object per row, so repeated fetches of a row return
    // the same instance.
    auto object = registered(entity, row.pk);
    if (!object) {
      object.reset(
          new ManagedObject(model_, entity, weak_from_this(), ManagedObject::State::Clean));
      object->pk_ = row.pk;
      registered_[{&entity, row.pk}] = object;
    }
    seen.insert(object.get());
    using State = ManagedObject::State;
    if (object->state_ == State::Clean) {
      // An object without unsaved changes shows what the file holds now.
      object->values_ = std::move(row.values);
      for (std::size_t r = 0; r < row.links.size(); ++r) {
        // A stored link becomes a key only, with no cached object; an absent link is kept as key
        // 0, which relatedObject reads as no target.
        object->links_[r] = ManagedObject::Link{nullptr, row.links[r].value_or(0)};
      }
    } else if (object->state_ != State::Updated || !matches(*object)) {
      continue;  // deleted here, or its unsaved values no longer match
    }
    result.objects.push_back(object);
  }
  if (range.paged()) return result;  // unsaved objects lie in no stretch of saved rows
  // Unsaved objects the store did not return are added last, updates before inserts; seen stops an
  // updated object already returned by its row from appearing twice.
  for (const auto* pending : {&updated_, &inserted_}) {
    for (const auto& object : *pending) {
      if (&object->entity() == &entity && !seen.contains(object.get()) && matches(*object)) {
        result.objects.push_back(object);
      }
    }
  }
  return result;
}

std::vector<ObjectPtr> ManagedObjectContext::relatedObjects(const ManagedObject& owner,
                                                            std::size_t relationship) {
  return onQueue<std::vector<ObjectPtr>>([&] {
    // A to-many relationship is read through the destination's inverse to-one: stored members are
    // rows whose inverse column holds the owner's pk, and unsaved members are those whose inverse
    // link points at the owner.
    const auto& description = owner.entity().relationships()[relationship];
    const auto* destination = model_->entity(description.destination);
    const auto inverse = destination->relationshipIndex(description.inverse);
    // An owner never saved has no members in the file yet.
    std::optional<StoreCondition> condition;
    if (owner.pk() > 0) condition = StoreCondition{description.inverse, owner.pk()};
    auto result = fetchObjects(
        *destination, condition,
        [&](const ManagedObject& member) { return member.linksTo(*inverse, owner); },
        owner.pk() > 0);
    return std::move(result.objects);
  });
}

ObjectPtr ManagedObjectContext::relatedObject(const ManagedObject& owner,
                                              std::size_t relationship) {
  return onQueue<ObjectPtr>([&]() -> ObjectPtr {
    // A cached target object wins over the stored key, and a deleted target reads as none.
    const auto& link = owner.links_[relationship];
    if (link.object) return link.object->isDeleted() ? nullptr : link.object;
    if (link.pk <= 0) return nullptr;
    const auto* destination =
        model_->entity(owner.entity().relationships()[relationship].destination);
    // Reads the one destination row by pk through the usual merge, so an unsaved change or delete
    // of the target still shows.
    auto result = fetchObjects(
        *destination, StoreCondition{"pk", link.pk},
        [&](const ManagedObject& target) { return target.pk() == link.pk; }, true);
    return result.objects.empty() ? nullptr : result.objects.front();
  });
}

void ManagedObjectContext::deleteObject(const ObjectPtr& object) {
  performAndWait([&] {
    // Null objects and objects of another context are ignored.
    if (!object || object->context_.lock().get() != this) return;
    using State = ManagedObject::State;
    switch (object->state_) {
      // An unsaved insert has no row, so it leaves the context at once and sends no delete.
      case State::Inserted:
        removeFrom(inserted_, *object);
        object->state_ = State::Gone;
        break;
      // The object leaves updated_, so its unsaved values are no longer saved, and it falls
      // through to be deleted like a clean one.
      case State::Updated:
        removeFrom(updated_, *object);
        [[fallthrough]];
      case State::Clean:
        object->state_ = State::Deleted;
        deleted_.push_back(object);
        break;
      // Repeated deletes do nothing, so deleted_ holds each object once.
      case State::Deleted:
      case State::Gone:
        break;
    }
  });
}

std::optional<StoreError> ManagedObjectContext::deleteMatching(const FetchRequest& request) {
  return onQueue<std::optional<StoreError>>([&]() -> std::optional<StoreError> {
    Query query;
    if (auto error = resolve(request, query)) return error;
    // What this context holds in memory follows at once; the rows themselves stay unread.
    std::vector<ObjectPtr> held;
    // Matches are gathered first because deleteObject edits inserted_, which this loop walks;
    // deleteObject's own performAndWait runs inline here.
    for (const auto& object : inserted_) {
      if (&object->entity() == query.entity && query.matches(*object)) held.push_back(object);
    }
    // Registered objects are judged by their in-memory values, so one changed away from the
    // condition is not deleted.
    for (const auto& [key, weak] : registered_) {
      auto object = key.first == query.entity ? weak.lock() : nullptr;
      if (object && query.matches(*object)) held.push_back(std::move(object));
    }
    for (const auto& object : held) deleteObject(object);
    // Fetches consult this entry through deletedMatching until a successful save clears it.
    deletedMatching_.push_back({query.entity, std::move(query.condition), query.attribute});
    return std::nullopt;
  });
}

bool ManagedObjectContext::deletedMatching(const EntityDescription& entity,
                                           const StoredRow& row) const {
  return std::any_of(deletedMatching_.begin(), deletedMatching_.end(), [&](const auto& pending) {
    if (pending.entity != &entity) return false;
    // A pending delete without a condition removes every row of the entity.
    if (!pending.condition) return true;
    // Compares the row's column at the index resolve stored, using AttributeValue equality, so NaN
    // matches NaN.
    return row.values[*pending.attribute] == std::get<AttributeValue>(pending.condition->value);
  });
}

void ManagedObjectContext::didChange(ManagedObject& object) {
  // Only a clean object becomes updated: an insert already saves all its values, and an updated
  // object is listed already, so updated_ never holds duplicates.
  if (object.state_ != ManagedObject::State::Clean) return;
  object.state_ = ManagedObject::State::Updated;
  updated_.push_back(object.shared_from_this());
}

bool ManagedObjectContext::hasChanges() const {
  return onQueue<bool>([&] {
    // Pending batch deletes count as changes even when nothing in memory matched them.
    return !inserted_.empty() || !updated_.empty() || !deleted_.empty() ||
           !deletedMatching_.empty();
  });
}

ObjectPtr ManagedObjectContext::registered(const EntityDescription& entity, std::int64_t pk) const {
  auto found = registered_.find({&entity, pk});
  // Null both for an unknown row and for a row whose object has already been released.
  return found == registered_.end() ? nullptr : found->second.lock();
}

void ManagedObjectContext::forget(const ManagedObject& object) {
  registered_.erase({&object.entity(), object.pk()});
}

std::optional<StoreError> ManagedObjectContext::save() {
  return onQueue<std::optional<StoreError>>([&]() -> std::optional<StoreError> {
    // With nothing to write no store is needed, so a context without a coordinator saves an
    // unchanged state without error.
    if (!hasChanges()) return std::nullopt;
    if (auto error = storeMissing()) return error;

    // Positions in inserted_ are also positions in changes.inserts, which lets a link name an
    // object that has no pk yet.
    std::unordered_map<const ManagedObject*, std::size_t> insertIndex;
    for (std::size_t i = 0; i < inserted_.size(); ++i) insertIndex[inserted_[i].get()] = i;
    auto targetOf = [&](const ManagedObject::Link& link) -> LinkTarget {
      // A link without a cached object keeps its stored key, and no key gives an empty target.
      if (!link.object) return link.pk > 0 ? LinkTarget(link.pk) : LinkTarget();
      if (auto found = insertIndex.find(link.object.get()); found != insertIndex.end()) {
        return found->second;
      }
      // A linked object that is neither an insert of this save nor saved yet yields an empty
      // target.
      return link.object->pk() > 0 ? LinkTarget(link.object->pk()) : LinkTarget();
    };
    auto targetsOf = [&](const ManagedObject& object) {
      std::vector<LinkTarget> targets;
      for (const auto& link : object.links_) targets.push_back(targetOf(link));
      return targets;
    };

    ChangeSet changes;
    for (const auto& pending : deletedMatching_) {
      changes.deletesMatching.push_back({pending.entity, pending.condition});
    }
    for (const auto& object : inserted_) {
      changes.inserts.push_back({&object->entity(), object->values_, targetsOf(*object)});
    }
    for (const auto& object : updated_) {
      changes.updates.push_back({&object->entity(), object->pk(), object->values_,
                                 object->changedValues_, targetsOf(*object),
                                 object->changedLinks_});
    }
    for (const auto& object : deleted_)
      changes.deletes.push_back({&object->entity(), object->pk()});

    SaveOutcome outcome;
    // On failure the lists stay as they are, so the next save sends the same changes.
    if (auto error = coordinator_->save(changes, outcome)) return error;

    using State = ManagedObject::State;
    for (std::size_t i = 0; i < inserted_.size(); ++i) {
      auto& object = *inserted_[i];
      // insertedPks is read at the position the insert had in changes.inserts; registering under
      // the new key makes later fetches of that row return this object.
      object.pk_ = outcome.insertedPks[i];
      object.state_ = State::Clean;
      object.clearChanges();
      registered_[{&object.entity(), object.pk_}] = inserted_[i];
    }
    for (std::size_t i = 0; i < updated_.size(); ++i) {
      auto& object = *updated_[i];
      object.clearChanges();
      // A row deleted meanwhile (a batch delete, another coordinator) stays deleted.
      object.state_ = outcome.updatedRowFound[i] ? State::Clean : State::Gone;
      if (object.state_ == State::Gone) forget(object);
    }
    for (const auto& object : deleted_) {
      object->state_ = State::Gone;
      forget(*object);
    }
    // Emptied only after every state is written back, so hasChanges stays false until the next
    // edit.
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    deletedMatching_.clear();
    return std::nullopt;
  });
}

std::optional<StoreError> ManagedObjectContext::executeBatchDelete(const FetchRequest& request) {
  return onQueue<std::optional<StoreError>>([&]() -> std::optional<StoreError> {
    Query query;
    if (auto error = resolve(request, query)) return error;
    if (auto error = storeMissing()) return error;
    // The rows go at once; this context's lists and registered objects are left unchanged.
    return coordinator_->batchDelete(*query.entity, query.condition);
  });
}

}  // namespace tarvolin::platform
