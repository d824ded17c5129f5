// The engine's value types: scalars (with their parameters and an optional entity annotation),
// arrays, rows, indexes, and the empty and unknown types.
//
// Types are shared through `TypePtr` and compare by value. A type received from elsewhere is never
// changed in place: callers take a `clone()` (deep) or a `model_copy()` (shallow) first. The
// query-language text of a type (`serialize(LanguageEnum::QUELM)`) is read back by
// `deserialize_type`; dialect texts are what a SQL CAST takes.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::datamodel {

class Type;
using TypePtr = std::shared_ptr<Type>;
using shared::DataTypeEnum;
using shared::LanguageEnum;

enum class TypeKind : std::uint8_t { SCALAR, ARRAY, ROW, EMPTY, UNKNOWN, INDEX };

struct RowField;
class RowFields;

// A type's entity annotation ("BIGINT#customer"), read as an optional text. A write to it is
// heard, as a field's name is: the runs of a row's fields mark those whose types carry no
// annotation, and one written in place after a run was built (by the engine or through the host's
// views) must not go unseen by the mark.
class EntityAnnotation {
public:
  EntityAnnotation() = default;
  EntityAnnotation(std::optional<std::string> text) : text_(std::move(text)) {} // NOLINT
  EntityAnnotation(std::string text) : text_(std::move(text)) {}                // NOLINT
  EntityAnnotation(const char* text) : text_(std::string(text)) {}              // NOLINT
  EntityAnnotation(std::nullopt_t) {}                                           // NOLINT
  // A copy is a type of its own, which no mark covers yet.
  EntityAnnotation(const EntityAnnotation& other) : text_(other.text_) {}
  EntityAnnotation(EntityAnnotation&& other) noexcept
      : text_(other.is_indexed() ? other.text_ : std::move(other.text_)) {}
  EntityAnnotation& operator=(const EntityAnnotation& other) {
    if (this != &other)
      assign(other.text_);
    return *this;
  }
  EntityAnnotation& operator=(EntityAnnotation&& other) noexcept {
    if (this != &other)
      assign(other.is_indexed() ? other.text_ : std::move(other.text_));
    return *this;
  }
  EntityAnnotation& operator=(std::optional<std::string> text) {
    assign(std::move(text));
    return *this;
  }
  EntityAnnotation& operator=(std::string text) {
    assign(std::move(text));
    return *this;
  }
  EntityAnnotation& operator=(const char* text) {
    assign(std::string(text));
    return *this;
  }
  EntityAnnotation& operator=(std::nullopt_t) {
    assign(std::nullopt);
    return *this;
  }
  ~EntityAnnotation() = default;

  const std::optional<std::string>& opt() const { return text_; }
  operator const std::optional<std::string>&() const { return text_; } // NOLINT: reads as it
  bool has_value() const { return text_.has_value(); }
  explicit operator bool() const { return text_.has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return &*text_; }
  const std::string& value() const { return text_.value(); }
  std::string value_or(std::string fallback) const { return text_.value_or(std::move(fallback)); }
  void reset() { assign(std::nullopt); }

  friend bool operator==(const EntityAnnotation& a, const EntityAnnotation& b) {
    return a.text_ == b.text_;
  }
  friend bool operator==(const EntityAnnotation& a, const std::optional<std::string>& b) {
    return a.text_ == b;
  }
  friend bool operator==(const EntityAnnotation& a, std::string_view b) {
    return a.text_ && *a.text_ == b;
  }
  friend bool operator==(const EntityAnnotation& a, const std::string& b) {
    return a.text_ && *a.text_ == b;
  }
  friend bool operator==(const EntityAnnotation& a, const char* b) {
    return a.text_ && *a.text_ == b;
  }
  friend bool operator==(const EntityAnnotation& a, std::nullopt_t) { return !a.text_; }

  // How many annotations written in place the process has seen, of types some run's mark
  // covers: a mark taken before the last such write no longer answers for its fields.
  static std::uint64_t writes() { return writes_.load(std::memory_order_acquire); }
  void mark_indexed() const { indexed_.store(true, std::memory_order_relaxed); }
  bool is_indexed() const { return indexed_.load(std::memory_order_relaxed); }

private:
  void assign(std::optional<std::string> text) {
    text_ = std::move(text);
    if (is_indexed())
      writes_.fetch_add(1, std::memory_order_acq_rel);
  }

  std::optional<std::string> text_;
  mutable std::atomic<bool> indexed_{false};
  static inline std::atomic<std::uint64_t> writes_{0};
};

class Type : public value::Object {
public:
  explicit Type(TypeKind kind) : kind_(kind) {}
  ~Type() override = default;

  TypeKind type_kind() const { return kind_; }

  // The entity annotation ("BIGINT#customer"), read and assigned by callers.
  EntityAnnotation entity;
  // Formatting choices of the written type (keywords, brackets); not part of the type's value.
  value::Value stylistic_details;

  // Shape.
  bool is_scalar() const { return kind_ == TypeKind::SCALAR; }
  bool is_scalar_extended() const;
  bool is_array() const { return kind_ == TypeKind::ARRAY; }
  bool is_array_of_rows() const;
  bool is_array_of_arrays() const;
  // The parts of a shape (ARRAYGEOM_ANY, ARRAYGEOG_ANY): a named type, scalar to the type system,
  // whose SQL value is a list of shapes.
  bool is_shape_list() const;
  // A row, or an array whose elements are or hold one (ARRAY<ARRAY<ROW<...>>>).
  bool holds_row() const;
  bool is_row() const { return kind_ == TypeKind::ROW; }
  bool is_empty() const { return kind_ == TypeKind::EMPTY; }
  bool is_unknown() const { return kind_ == TypeKind::UNKNOWN; }
  // Numbers.
  bool is_numeric() const;
  bool is_decimal() const { return is_named("DECIMAL"); }
  bool is_xxxint() const;
  bool is_tinyint() const { return is_named("TINYINT"); }
  bool is_smallint() const { return is_named("SMALLINT"); }
  bool is_int() const { return is_named("INT"); }
  bool is_bigint() const { return is_named("BIGINT"); }
  bool is_xxxfloat() const { return is_float() || is_double(); }
  bool is_float() const { return is_named("FLOAT"); }
  bool is_double() const { return is_named("DOUBLE"); }
  // Other scalars.
  bool is_boolean() const { return is_named("BOOLEAN"); }
  bool is_varchar() const { return is_named("VARCHAR"); }
  bool is_json() const { return is_named("JSON"); }
  bool is_date() const { return is_named("DATE"); }
  bool is_timestamp() const { return is_named("TIMESTAMP"); }
  bool is_interval() const { return is_named("INTERVAL"); }
  bool is_bitstring() const { return is_named("BITSTRING"); }
  bool is_geospatial() const;
  bool is_geography() const;
  // Special kinds.
  bool is_unspecified() const { return is_named("UNSPECIFIED"); }
  // UNSPECIFIED here or in any element or field type (ARRAY[ARRAY[]]): no SQL CAST can name it.
  bool has_unspecified() const;
  // A deep copy with every UNSPECIFIED part replaced by `stand_in` (a dialect that must name a
  // type in a CAST gets one that holds the same values: none, or NULL).
  TypePtr with_unspecified_as(const TypePtr& stand_in) const;
  bool is_type() const { return is_named("TYPE"); }
  bool is_feature() const { return is_named("FEATURE"); }
  bool is_field() const { return is_named("FIELD"); }
  bool is_keyword() const { return is_named("KEYWORD"); }
  bool is_query() const { return is_named("QUERY"); }
  bool is_scd() const;
  bool is_index_unique() const;
  bool is_index_multi() const;

  // The type's family: its scalar name's member, ARRAY, ROW, INDEX, EMPTY or UNKNOWN.
  virtual DataTypeEnum get_family() const = 0;
  std::optional<std::string> get_entity() const { return entity.opt(); }

  // The element type of an array; ApplicationException "TYPE-NOT-AN-ARRAY" for other types.
  const TypePtr& get_array_inner_type() const;
  // The element type of an array of scalars, or none.
  TypePtr get_array_inner_type_scalar() const;
  // The fields of a row: the row's own list (changes show in the row). "TYPE-NOT-A-ROW" otherwise.
  RowFields& get_row_inner_type() const;

  // The type's text in `language`. QUELM: the text `deserialize_type` reads back. A dialect: the
  // SQL CAST type. DATAFUSION_ARROW: the Arrow type text. Types with no form in a language raise
  // ApplicationException "TYPE-NOT-SERIALIZABLE".
  std::string serialize(LanguageEnum language, int depth = 0, bool include_parameters = true) const;
  // The same text appended to `out`: a wide row is written into one text rather than one per
  // field joined again.
  void serialize_into(std::string& out, LanguageEnum language, int depth = 0,
                      bool include_parameters = true) const;

  // Equality over every field except the formatting choices in `stylistic_details`.
  bool equals(const value::Object& other) const override;
  bool equals_ignoring_entity(const Type& other) const;
  std::size_t hash() const override;

  // A deep, independent copy: no part of it, `stylistic_details` included, is shared with the
  // original. Inside a larger deep copy, `clone_with` copies what several originals share once.
  TypePtr clone() const;
  virtual TypePtr clone_with(value::DeepCopyMemo& memo) const = 0;
  // The copy of a part inside a larger deep copy. A part of one owner, the original that holds
  // it, is reached by no other way and is copied directly; a shared one is copied once through
  // `memo`. The copy being built must not hold `part` meanwhile, or the part counts as shared.
  static TypePtr copy_part(const TypePtr& part, value::DeepCopyMemo& memo);
  // A copy of this node alone; element and field types are shared with the original.
  virtual TypePtr shallow_copy() const = 0;
  // A shallow copy with the named fields replaced (a dict: field name -> value).
  TypePtr model_copy(const value::Value& update = value::Value()) const;

  // value::Object
  std::string repr() const override; // "ScalarType(name='BIGINT')"
  std::string str() const override;  // the QUELM text
  std::shared_ptr<value::Object> deepcopy() const override { return clone(); }
  std::shared_ptr<value::Object> deepcopy_with(value::DeepCopyMemo& memo) const override {
    return clone_with(memo);
  }
  std::optional<value::Value> getattr(std::string_view name) const override;
  void setattr(std::string_view name, const value::Value& v) override;

  // The type's declared fields, by name, as dynamic values (for `model_copy`, bindings, dumps).
  virtual value::Value get_field(std::string_view name) const;
  virtual void set_field(std::string_view name, const value::Value& v);
  virtual std::vector<std::string_view> field_names() const = 0;

protected:
  Type(const Type&) = default;
  // The parts every type has (entity, stylistic details), deep-copied into `copy`.
  void copy_base_deep(Type& copy, value::DeepCopyMemo& memo) const;
  virtual bool same_fields(const Type& other, bool with_entity) const = 0;
  virtual std::string serialize_body(LanguageEnum language, int depth,
                                     bool include_parameters) const = 0;
  virtual void serialize_body_into(std::string& out, LanguageEnum language, int depth,
                                   bool include_parameters) const;
  bool is_named(std::string_view name) const;

private:
  TypeKind kind_;
};

// Whether `name` upper-cased is `upper` (an upper-case text), stopping at the first ASCII letter
// that differs: from another letter on the name is upper-cased whole.
bool upper_name_is(std::string_view name, std::string_view upper);

// A field's name, read as its text. A write to it is heard: the runs of a row's fields keep an
// index of their names, and a name written in place after a run was built (by the engine or
// through the host's views) must not go unseen by it.
class FieldName {
public:
  FieldName() = default;
  explicit FieldName(std::string text) : text_(std::move(text)) {}
  explicit FieldName(const char* text) : text_(text) {}
  FieldName(const FieldName& other) : text_(other.text_) {}
  // A name an index holds is copied, not moved out: emptying it would be a write unheard.
  FieldName(FieldName&& other) noexcept
      : text_(other.is_indexed() ? other.text_ : std::move(other.text_)) {}
  FieldName& operator=(const FieldName& other) {
    if (this != &other)
      assign(std::string(other.text_));
    return *this;
  }
  FieldName& operator=(FieldName&& other) noexcept {
    if (this != &other)
      assign(other.is_indexed() ? std::string(other.text_) : std::move(other.text_));
    return *this;
  }
  FieldName& operator=(std::string text) {
    assign(std::move(text));
    return *this;
  }
  FieldName& operator=(const char* text) {
    assign(std::string(text));
    return *this;
  }
  ~FieldName() = default;

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; } // NOLINT: reads as its text
  operator std::string_view() const { return text_; }   // NOLINT: reads as its text
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  const char* c_str() const { return text_.c_str(); }
  const char* data() const { return text_.data(); }
  char operator[](std::size_t i) const { return text_[i]; }
  std::string::const_iterator begin() const { return text_.begin(); }
  std::string::const_iterator end() const { return text_.end(); }

  friend bool operator==(const FieldName& a, const FieldName& b) { return a.text_ == b.text_; }
  friend bool operator==(const FieldName& a, std::string_view b) { return a.text_ == b; }
  friend std::strong_ordering operator<=>(const FieldName& a, const FieldName& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  friend std::strong_ordering operator<=>(const FieldName& a, std::string_view b) {
    return std::string_view(a.text_).compare(b) <=> 0;
  }
  friend std::string operator+(const FieldName& a, std::string_view b) {
    return a.text_ + std::string(b);
  }
  friend std::string operator+(std::string_view a, const FieldName& b) {
    return std::string(a) + b.text_;
  }
  friend std::string operator+(const FieldName& a, const std::string& b) { return a.text_ + b; }
  friend std::string operator+(const std::string& a, const FieldName& b) { return a + b.text_; }
  friend std::string operator+(const FieldName& a, const char* b) { return a.text_ + b; }
  friend std::string operator+(const char* a, const FieldName& b) { return a + b.text_; }
  friend std::string operator+(const FieldName& a, char b) { return a.text_ + b; }
  friend std::string operator+(char a, const FieldName& b) { return a + b.text_; }

  // How many names written in place the process has seen, of fields some run's index holds:
  // an index built before the last such write no longer answers for its names.
  static std::uint64_t renames() { return renames_.load(std::memory_order_acquire); }
  // Marks the field's name as held by an index, so that a later write counts.
  void mark_indexed() const { indexed_.store(true, std::memory_order_relaxed); }
  bool is_indexed() const { return indexed_.load(std::memory_order_relaxed); }

private:
  void assign(std::string text) {
    text_ = std::move(text);
    if (is_indexed())
      renames_.fetch_add(1, std::memory_order_acq_rel);
  }

  std::string text_;
  mutable std::atomic<bool> indexed_{false};
  static inline std::atomic<std::uint64_t> renames_{0};
};

// A field's type, read as its pointer. A write to it is heard, as a name's is: the runs of a row's
// fields mark those whose field types are all known scalars, and a type written in place after a
// run was built (by the engine or through the host's views) must not go unseen by the mark.
class FieldType {
public:
  FieldType() = default;
  FieldType(TypePtr type) : type_(std::move(type)) {} // NOLINT: a type reads as the field's
  FieldType(std::nullptr_t) {}                        // NOLINT: as a null pointer does
  FieldType(const FieldType& other) : type_(other.type_) {}
  // A type a mark holds is copied, not moved out: emptying it would be a write unheard.
  FieldType(FieldType&& other) noexcept
      : type_(other.is_indexed() ? other.type_ : std::move(other.type_)) {}
  FieldType& operator=(const FieldType& other) {
    if (this != &other)
      assign(other.type_);
    return *this;
  }
  FieldType& operator=(FieldType&& other) noexcept {
    if (this != &other)
      assign(other.is_indexed() ? other.type_ : std::move(other.type_));
    return *this;
  }
  FieldType& operator=(TypePtr type) {
    assign(std::move(type));
    return *this;
  }
  FieldType& operator=(std::nullptr_t) {
    assign(nullptr);
    return *this;
  }
  ~FieldType() = default;

  const TypePtr& ptr() const { return type_; }
  operator const TypePtr&() const { return type_; } // NOLINT: reads as its pointer
  Type* get() const { return type_.get(); }
  Type* operator->() const { return type_.get(); }
  Type& operator*() const { return *type_; }
  explicit operator bool() const { return static_cast<bool>(type_); }
  void reset() { assign(nullptr); }

  friend bool operator==(const FieldType& a, const FieldType& b) { return a.type_ == b.type_; }
  friend bool operator==(const FieldType& a, const TypePtr& b) { return a.type_ == b; }
  friend bool operator==(const FieldType& a, std::nullptr_t) { return !a.type_; }

  // How many field types written in place the process has seen, of fields some run's mark
  // covers: a mark taken before the last such write no longer answers for its fields.
  static std::uint64_t retypes() { return retypes_.load(std::memory_order_acquire); }
  // Marks the field's type as covered by a run's mark, so that a later write counts.
  void mark_indexed() const { indexed_.store(true, std::memory_order_relaxed); }
  bool is_indexed() const { return indexed_.load(std::memory_order_relaxed); }

private:
  void assign(TypePtr type) {
    type_ = std::move(type);
    if (is_indexed())
      retypes_.fetch_add(1, std::memory_order_acq_rel);
  }

  TypePtr type_;
  mutable std::atomic<bool> indexed_{false};
  static inline std::atomic<std::uint64_t> retypes_{0};
};

struct RowField {
  FieldName name;       // declared letter case; "" for an unnamed field
  FieldType field_type; // may be null

  RowField() = default;
  RowField(std::string name, TypePtr field_type)
      : name(std::move(name)), field_type(std::move(field_type)) {}
  RowField(const char* name, TypePtr field_type) : name(name), field_type(std::move(field_type)) {}
  RowField clone() const { return {name.str(), field_type ? field_type->clone() : nullptr}; }
  RowField clone_with(value::DeepCopyMemo& memo) const {
    return {name.str(), Type::copy_part(field_type, memo)};
  }
  bool operator==(const RowField& other) const;
};

// The fields of a row type, read like a vector of fields. Each field is a shared object, so that
// whoever holds one (a host script walking the list) holds the row's own field. Copying the
// container shares the fields, as a shallow copy of the row does; `clone_with` copies them.
// Fields are never null.
//
// The list itself is shared too: a copy shares the runs of fields it was copied from, and adding
// a field to it writes only the copy's own end. A row built from another row's fields with a few
// more, as each step of a chain of EXTENDs is, then costs the fields it adds, not a new list of
// every field before them. `items()` writes the list out as one vector for a caller that changes
// it in place (the host's views of a row's fields); that list stays the row's own from then on.
class RowFields {
public:
  using Ptr = std::shared_ptr<RowField>;
  using Items = std::vector<Ptr>;

  template <class Ref> class Iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = RowField;
    using difference_type = std::ptrdiff_t;
    using reference = Ref;
    using pointer = std::remove_reference_t<Ref>*;
    Iterator() = default;
    Iterator(const RowFields* owner, difference_type at) : owner_(owner), at_(at) {}
    Ref operator*() const { return *ptr(); }
    pointer operator->() const { return ptr().get(); }
    Ref operator[](difference_type n) const {
      return *owner_->ptr(static_cast<std::size_t>(at_ + n));
    }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    Iterator& operator--() {
      --at_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator before = *this;
      --at_;
      return before;
    }
    Iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    Iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
    friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
    friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.at_ - b.at_; }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }
    auto operator<=>(const Iterator& other) const { return at_ <=> other.at_; }

  private:
    // A walk reads the fields a run at a time: finding a field's run is the only step that
    // depends on how the list is shared.
    const Ptr& ptr() const {
      if (at_ < run_begin_ || at_ >= run_end_) {
        std::size_t begin = 0;
        std::size_t end = 0;
        run_ = owner_->run_at(static_cast<std::size_t>(at_), begin, end);
        run_begin_ = static_cast<difference_type>(begin);
        run_end_ = static_cast<difference_type>(end);
      }
      return run_[at_ - run_begin_];
    }
    const RowFields* owner_ = nullptr;
    difference_type at_ = 0;
    mutable const Ptr* run_ = nullptr;
    mutable difference_type run_begin_ = 0;
    mutable difference_type run_end_ = 0;
  };
  using iterator = Iterator<RowField&>;
  using const_iterator = Iterator<const RowField&>;

  RowFields() = default;
  RowFields(std::vector<RowField> fields) { // NOLINT: a list of fields reads as the container
    for (auto& f : fields)
      push_ptr(std::make_shared<RowField>(std::move(f)));
  }
  RowFields(std::initializer_list<RowField> fields) : RowFields(std::vector<RowField>(fields)) {}
  RowFields(const RowFields& other);
  RowFields(RowFields&& other) noexcept;
  // A list written out by `items()` keeps its storage: a host view of it sees the new fields.
  RowFields& operator=(const RowFields& other);
  RowFields& operator=(RowFields&& other) noexcept;
  ~RowFields() = default;

  std::size_t size() const { return shared_size_ + tail_.size(); }
  bool empty() const { return size() == 0; }
  RowField& operator[](std::size_t i) { return *ptr(i); }
  const RowField& operator[](std::size_t i) const { return *ptr(i); }
  RowField& front() { return *ptr(0); }
  const RowField& front() const { return *ptr(0); }
  RowField& back() { return *ptr(size() - 1); }
  const RowField& back() const { return *ptr(size() - 1); }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, static_cast<std::ptrdiff_t>(size())}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, static_cast<std::ptrdiff_t>(size())}; }

  template <class... Args> RowField& emplace_back(Args&&... args) {
    return *push_ptr(std::make_shared<RowField>(std::forward<Args>(args)...));
  }
  void push_back(RowField field) { push_ptr(std::make_shared<RowField>(std::move(field))); }
  void clear();

  // The shared field at `i`, and the same field put at `i` (the fields are the row's own
  // objects: whoever holds one holds the row's).
  const Ptr& ptr(std::size_t i) const;
  void set_ptr(std::size_t i, Ptr field);
  // Adds the shared field itself.
  const Ptr& push_ptr(Ptr field);
  // The fields as one vector the caller may change in place; the list is written out once.
  Items& items();
  // The position of the first named field whose upper-case name is `upper` (an upper-case
  // text) from `from` on, or none; unnamed fields are passed over. The runs shared with other
  // lists answer from their index of names without reading their fields, unless a name was
  // written in place since.
  std::optional<std::size_t> find_named_upper(std::string_view upper, std::size_t from = 0) const;
  // Whether every field has a name of its own, from the runs' indexes as above.
  bool all_named() const;
  // What a shared run's mark says of each of its field types, none written since it was built
  // (no write in place turns a scalar type into an unknown or a compound one, the kind being
  // fixed): each is null or a known scalar; each is null or a scalar without an annotation.
  enum class RunMark { KNOWN_SCALARS, BARE_SCALARS };
  // Whether `holds(i, field)` is true of a field from `from` on, asked in order until it is. The
  // fields of a shared run that `mark` covers are passed over: `holds` must be false of them.
  template <class F> bool any_field_from(std::size_t from, RunMark mark, F&& holds) const {
    const std::size_t n = size();
    std::size_t i = from;
    while (i < n) {
      std::size_t begin = 0, end = 0;
      const Ptr* run = run_at(i, begin, end);
      if (run_is_marked(i, mark)) {
        i = end;
        continue;
      }
      for (; i < end; ++i)
        if (holds(i, static_cast<const RowField&>(*run[i - begin])))
          return true;
    }
    return false;
  }
  // How many fields from the first on sit in shared runs, whose names are indexed: a write to
  // one of their names in place is counted by `FieldName::renames()`.
  std::size_t indexed_size() const { return shared_size_; }
  // Whether this list begins with the fields of `prefix`, the same objects: a list copied from
  // `prefix` and grown is answered without reading the fields they share.
  bool starts_with(const RowFields& prefix) const { return starts_with(prefix, prefix.size()); }
  // Whether this list begins with the first `n` fields of `prefix`, the same objects.
  bool starts_with(const RowFields& prefix, std::size_t n) const;
  // Calls `differ(i)` for each position of two lists of one length whose field objects differ,
  // in order, until it returns false; the runs both share are skipped whole. False when the
  // lengths differ or `differ` returned false.
  template <class F> bool each_differing(const RowFields& other, F&& differ) const {
    if (size() != other.size())
      return false;
    const std::size_t n = size();
    std::size_t i = 0;
    while (i < n) {
      const std::size_t same = same_run(other, i);
      if (same > 0) {
        i += same;
        continue;
      }
      std::size_t a_begin = 0, a_end = 0, b_begin = 0, b_end = 0;
      const Ptr* a = run_at(i, a_begin, a_end);
      const Ptr* b = other.run_at(i, b_begin, b_end);
      const std::size_t stop = std::min(a_end, b_end);
      for (; i < stop; ++i)
        if (a[i - a_begin] != b[i - b_begin] && !differ(i))
          return false;
    }
    return true;
  }

  // New fields with their types copied through `memo`.
  RowFields clone_with(value::DeepCopyMemo& memo) const;
  // Field by field, by value.
  bool operator==(const RowFields& other) const;

  struct Node;

private:
  // The run of fields held together that holds `i`: a pointer to its first, and its bounds.
  const Ptr* run_at(std::size_t i, std::size_t& begin, std::size_t& end) const;
  // Whether the shared run that holds `i` is covered by `mark`, no field type or annotation
  // written since it was taken; false for the list's own end.
  bool run_is_marked(std::size_t i, RunMark mark) const;
  // How many fields from `i` on (a multiple of a run) both lists hold as one shared run; 0 when
  // the run at `i` is not shared.
  std::size_t same_run(const RowFields& other, std::size_t i) const;
  void share_from(const RowFields& other);
  void write_out();

  // The shared part: a tree of runs of `kRun` fields, never changed once built (adding a field
  // copies the path to the end), `shared_size_` fields; then the list's own end. A list written
  // out by `items()` holds all its fields in its end and never shares them again.
  std::shared_ptr<const Node> root_;
  unsigned shift_ = 0;
  std::size_t shared_size_ = 0;
  Items tail_;
  bool written_out_ = false;
};

class ScalarType final : public Type {
public:
  struct Args {
    std::string name = {};
    std::optional<std::int64_t> width = {};
    std::optional<std::int64_t> scale = {};
    std::optional<std::int64_t> precision = {};
    std::optional<bool> with_time_zone = {};
    std::optional<std::string> entity = {};
    value::Value stylistic_details = {};
  };
  explicit ScalarType(Args args);
  explicit ScalarType(std::string name) : ScalarType(Args{.name = std::move(name)}) {}

  std::string name;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> scale;
  std::optional<std::int64_t> precision;
  std::optional<bool> with_time_zone;

  DataTypeEnum get_family() const override;
  TypePtr clone_with(value::DeepCopyMemo& memo) const override;
  std::string type_name() const override { return "ScalarType"; }
  value::Value get_field(std::string_view field) const override;
  void set_field(std::string_view field, const value::Value& v) override;
  std::vector<std::string_view> field_names() const override;
  ScalarType(const ScalarType&) = default;
  TypePtr shallow_copy() const override { return std::make_shared<ScalarType>(*this); }

protected:
  bool same_fields(const Type& other, bool with_entity) const override;
  std::string serialize_body(LanguageEnum language, int depth,
                             bool include_parameters) const override;
  void serialize_body_into(std::string& out, LanguageEnum language, int depth,
                           bool include_parameters) const override;
};

class ArrayType final : public Type {
public:
  explicit ArrayType(TypePtr element_type, value::Value stylistic_details = value::Value());
  TypePtr element_type; // may be null

  DataTypeEnum get_family() const override { return DataTypeEnum::ARRAY; }
  TypePtr clone_with(value::DeepCopyMemo& memo) const override;
  std::string type_name() const override { return "ArrayType"; }
  value::Value get_field(std::string_view field) const override;
  void set_field(std::string_view field, const value::Value& v) override;
  std::vector<std::string_view> field_names() const override;
  ArrayType(const ArrayType&) = default;
  TypePtr shallow_copy() const override { return std::make_shared<ArrayType>(*this); }

protected:
  bool same_fields(const Type& other, bool with_entity) const override;
  std::string serialize_body(LanguageEnum language, int depth,
                             bool include_parameters) const override;
};

class RowType final : public Type {
public:
  explicit RowType(RowFields fields, std::optional<std::string> entity = std::nullopt,
                   value::Value stylistic_details = value::Value());
  mutable RowFields fields;

  DataTypeEnum get_family() const override { return DataTypeEnum::ROW; }
  TypePtr clone_with(value::DeepCopyMemo& memo) const override;
  std::string type_name() const override { return "RowType"; }
  value::Value get_field(std::string_view field) const override;
  void set_field(std::string_view field, const value::Value& v) override;
  std::vector<std::string_view> field_names() const override;
  RowType(const RowType&) = default;
  TypePtr shallow_copy() const override { return std::make_shared<RowType>(*this); }

protected:
  bool same_fields(const Type& other, bool with_entity) const override;
  std::string serialize_body(LanguageEnum language, int depth,
                             bool include_parameters) const override;
  void serialize_body_into(std::string& out, LanguageEnum language, int depth,
                           bool include_parameters) const override;
};

// The type of the empty expression ("EMPTY").
class EmptyType final : public Type {
public:
  EmptyType() : Type(TypeKind::EMPTY) {}
  DataTypeEnum get_family() const override { return DataTypeEnum::EMPTY; }
  TypePtr clone_with(value::DeepCopyMemo& memo) const override;
  std::string type_name() const override { return "EmptyType"; }
  std::vector<std::string_view> field_names() const override;
  EmptyType(const EmptyType&) = default;
  TypePtr shallow_copy() const override { return std::make_shared<EmptyType>(*this); }

protected:
  bool same_fields(const Type& other, bool with_entity) const override;
  std::string serialize_body(LanguageEnum language, int depth,
                             bool include_parameters) const override;
};

// The type a feature carries while its type is not determined ("UNKNOWN").
class UnknownType final : public Type {
public:
  UnknownType() : Type(TypeKind::UNKNOWN) {}
  DataTypeEnum get_family() const override { return DataTypeEnum::UNKNOWN; }
  TypePtr clone_with(value::DeepCopyMemo& memo) const override;
  std::string type_name() const override { return "UnknownType"; }
  std::vector<std::string_view> field_names() const override;
  UnknownType(const UnknownType&) = default;
  TypePtr shallow_copy() const override { return std::make_shared<UnknownType>(*this); }

protected:
  bool same_fields(const Type& other, bool with_entity) const override;
  std::string serialize_body(LanguageEnum language, int depth,
                             bool include_parameters) const override;
};

// A lookup index over an array of rows: the key type and what one key maps to. An index whose
// element type is an array maps a key to several rows (INDEX_MULTI); otherwise to one
// (INDEX_UNIQUE).
class IndexType final : public Type {
public:
  IndexType(TypePtr key_type, TypePtr element_type);
  TypePtr key_type;
  TypePtr element_type;

  DataTypeEnum get_family() const override { return DataTypeEnum::INDEX; }
  TypePtr clone_with(value::DeepCopyMemo& memo) const override;
  std::string type_name() const override { return "IndexType"; }
  value::Value get_field(std::string_view field) const override;
  void set_field(std::string_view field, const value::Value& v) override;
  std::vector<std::string_view> field_names() const override;
  IndexType(const IndexType&) = default;
  TypePtr shallow_copy() const override { return std::make_shared<IndexType>(*this); }

protected:
  bool same_fields(const Type& other, bool with_entity) const override;
  std::string serialize_body(LanguageEnum language, int depth,
                             bool include_parameters) const override;
};

// Factories for the common shapes.
TypePtr scalar_type(std::string name, std::optional<std::string> entity = std::nullopt);
TypePtr decimal_type(std::optional<std::int64_t> width, std::optional<std::int64_t> scale);
// The most digits a DECIMAL holds on any target (and so the largest scale).
inline constexpr std::int64_t kMaxDecimalWidth = 38;
// Whether BigQuery holds DECIMAL(width, scale) only as a BIGNUMERIC: its NUMERIC keeps at most 9
// fractional and 29 whole digits.
bool decimal_needs_bignumeric(std::int64_t width, std::int64_t scale);
TypePtr timestamp_type(bool with_time_zone = false,
                       std::optional<std::int64_t> precision = std::nullopt);
TypePtr array_type(TypePtr element_type);
TypePtr row_type(RowFields fields);
TypePtr empty_type();
TypePtr unknown_type();

// Two possibly-null types: equal when both are null or both equal by value.
bool types_equal(const TypePtr& a, const TypePtr& b);
// A deep copy of a possibly-null type.
inline TypePtr clone_type(const TypePtr& t) {
  return t ? t->clone() : nullptr;
}

// Reads a type's QUELM text back. Keywords are case-insensitive; the aliases INT8 ... FLOAT64,
// INTEGER, STRING, BOOL, LIST, STRUCT and the suffix form "T[]" are accepted, and so are
// VARCHAR(n) and FLOAT(p). An array element, row field or index part written "None" is no type
// (a null TypePtr), as `serialize` writes one. Text it does not accept: UserException
// "TYPE-DESERIALIZATION-FAILED".
TypePtr deserialize_type(std::string_view text);

// The type of a family name ("BIGINT", "ARRAYBIGINT", "ARRAY", "ROW", ...). An unknown name:
// ApplicationException "TYPE-FAMILY-UNKNOWN".
TypePtr type_family_to_type(std::string_view family);
// What type_family_to_type gives for the member's name.
TypePtr type_of_family(shared::DataTypeEnum family);

// Width and scale of a DECIMAL written without them.
std::pair<std::int64_t, std::int64_t> get_decimal_default_width_and_scale();

// A type carried inside a dynamic value, and back (null for None; TypeError for other values).
value::Value type_to_value(const TypePtr& t);
TypePtr type_from_value(const value::Value& v);

} // namespace tarnvale::datamodel
