// Value <-> Python conversion, at the boundary only.
//
// Two directions of Value -> Python: `to_python` builds new Python objects (for results the
// engine does not keep), `to_python_live` hands out the engine's own containers as views that
// read and write them in place (for fields and stores the engine keeps and reads again). Python ->
// Value gives a view back as the container it shows, so assigning a view shares the container.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "value/value.h"

namespace tarnvale::python {

namespace py = pybind11;

// A Python object carried through the engine unchanged (registry stores, sessions, host data).
// Engine code that reads attributes of it, calls it or walks it reaches the Python object.
class PyObjectRef : public value::Object {
public:
  explicit PyObjectRef(py::object obj) : obj_(std::move(obj)) {}
  ~PyObjectRef() override;
  std::string type_name() const override;
  std::string repr() const override;
  std::string str() const override;
  bool equals(const value::Object& other) const override;
  std::size_t hash() const override;
  bool truthy() const override;
  std::optional<value::Value> getattr(std::string_view name) const override;
  std::optional<value::Value> getitem(const value::Value& key) const override;
  bool callable() const override;
  value::Value call(const value::CallArgs& args) override;
  std::optional<std::size_t> len() const override;
  std::optional<value::Value::List> iterate() const override;
  const py::object& object() const { return obj_; }

private:
  py::object obj_;
};

// Python -> Value: the Python kinds that values hold become those values (our enum members become
// engine enum members, views the containers they show, bound engine objects those objects);
// anything else travels as a PyObjectRef.
value::Value to_value(py::handle obj);
// Any Python object, kept as it is (identity preserved on the way back).
value::Value to_opaque_value(py::handle obj);
// Value -> new Python objects; engine enum members become members of the Python enum of the same
// name, engine objects their bound classes.
py::object to_python(const value::Value& v);
// Value -> Python, lists and dicts as live views of the value's own containers (tuples hold live
// items); everything else as `to_python`.
py::object to_python_live(const value::Value& v);

// How the areas that bind engine object classes take part in the conversions: `to_python`
// returns a null object for an object it does not know; `to_value` returns false for a Python
// object it does not know.
struct ObjectConversion {
  py::object (*to_python)(const std::shared_ptr<value::Object>& object);
  bool (*to_value)(py::handle obj, value::Value& out);
};
void register_object_conversion(ObjectConversion conversion);
// Looks up the host classes the conversions use; called once when the extension is imported.
void init_conversions();

// The Python enum classes by enumeration name, filled when the enums are bound; with the
// engine's enum type, members from the host convert to the engine's own members.
void register_python_enum(const std::string& type_name, py::object cls,
                          std::shared_ptr<const value::EnumType> engine_type = nullptr);
py::object python_enum(const std::string& type_name); // None when unknown

} // namespace tarnvale::python
