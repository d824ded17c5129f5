#include "convert.h"

#include <pybind11/stl.h>

#include <map>
#include <stdexcept>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "shared/better_enum.h"
#include "shared/enums.h"
#include "value/bigint.h"
#include "views.h"

namespace tarnvale::python {

namespace {

std::map<std::string, py::object>& enum_classes() {
  static auto* classes = new std::map<std::string, py::object>(); // lives as long as Python
  return *classes;
}

std::vector<ObjectConversion>& object_conversions() {
  static std::vector<ObjectConversion> all;
  return all;
}

// The Python classes the conversions test against, looked up when the extension is imported
// (they live as long as the interpreter, so the references are kept, never dropped). Not a
// function-local static: its initialisation lock, taken while holding the GIL, and an import that
// hands the GIL to another thread waiting on that lock would deadlock the first calls of two
// threads.
struct HostClasses {
  py::handle enum_base, date, datetime, time, timedelta, decimal, uuid, timezone;
};

const HostClasses* g_host_classes = nullptr;

const HostClasses& host_classes() {
  if (!g_host_classes)
    throw std::logic_error("the engine's conversions are used before the extension is imported");
  return *g_host_classes;
}

// One conversion of a nested container at a time per thread: the memo maps the containers met
// so far to what they became, so that a container met twice becomes one shared container (and
// one that holds itself a cycle, not an endless descent). Nesting deeper than Python's recursion
// limit is refused with Python's RecursionError.
// Each entry also holds the source, so that no source can be freed and its address reused by
// another container while the conversion runs.
template <class Source, class Target> struct ConversionMemo {
  std::unordered_map<const void*, std::pair<Source, Target>> seen;
  int depth = 0;
};

template <class Memo> class Nesting {
public:
  explicit Nesting(Memo& memo) : memo_(memo) {
    if (Py_EnterRecursiveCall(" while converting a value at the engine boundary"))
      throw py::error_already_set();
    ++memo_.depth;
  }
  ~Nesting() {
    Py_LeaveRecursiveCall();
    if (--memo_.depth == 0)
      memo_.seen.clear();
  }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

private:
  Memo& memo_;
};

using ToValueMemo = ConversionMemo<py::object, value::Value>;
using ToPythonMemo = ConversionMemo<value::Value, py::object>;
thread_local ToValueMemo tl_to_value_memo;
thread_local ToPythonMemo tl_to_python_memo;

value::Value sequence_to_value(py::handle obj, bool is_list) {
  Nesting<ToValueMemo> nesting(tl_to_value_memo);
  auto& seen = tl_to_value_memo.seen;
  if (!is_list) {
    value::Value::List items;
    for (py::handle item : obj)
      items.push_back(to_value(item));
    return value::Value::tuple(std::move(items));
  }
  if (auto it = seen.find(obj.ptr()); it != seen.end())
    return it->second.second;
  value::Value out = value::Value::list();
  seen.emplace(obj.ptr(), std::pair{py::reinterpret_borrow<py::object>(obj), out});
  auto& items = out.items();
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(obj.ptr())));
  for (py::handle item : obj)
    items.push_back(to_value(item));
  return out;
}

value::Value dict_to_value(py::handle obj) {
  Nesting<ToValueMemo> nesting(tl_to_value_memo);
  auto& seen = tl_to_value_memo.seen;
  if (auto it = seen.find(obj.ptr()); it != seen.end())
    return it->second.second;
  value::Value out = value::Value::dict();
  seen.emplace(obj.ptr(), std::pair{py::reinterpret_borrow<py::object>(obj), out});
  for (auto [k, v] : py::reinterpret_borrow<py::dict>(obj))
    out.as_dict().set(to_value(k), to_value(v));
  return out;
}

// The engine's enum type for a Python enum class, built from its members once per name.
// The enum types of Python enumerations by name: the engine's own type for an enumeration the
// engine binds (so that a member from the host is the engine's member), one made from the
// members otherwise.
std::map<std::string, std::shared_ptr<const value::EnumType>>& engine_enum_types() {
  static auto* types = new std::map<std::string, std::shared_ptr<const value::EnumType>>();
  return *types;
}

std::shared_ptr<const value::EnumType> engine_enum_type(py::handle cls) {
  auto* types = &engine_enum_types();
  std::string name = py::cast<std::string>(cls.attr("__name__"));
  auto it = types->find(name);
  if (it != types->end())
    return it->second;
  std::vector<std::string> members, values;
  for (py::handle m : cls) {
    members.push_back(py::cast<std::string>(m.attr("name")));
    values.push_back(py::cast<std::string>(m.attr("value")));
  }
  auto type = value::make_enum_type(name, members, values);
  types->emplace(name, type);
  return type;
}

value::Time time_of(py::handle obj) {
  value::Time t{obj.attr("hour").cast<int>(), obj.attr("minute").cast<int>(),
                obj.attr("second").cast<int>(), obj.attr("microsecond").cast<int>(), std::nullopt};
  py::object offset = obj.attr("utcoffset")();
  if (!offset.is_none())
    t.utc_offset_seconds = static_cast<int>(offset.attr("total_seconds")().cast<double>());
  return t;
}

// Host values that are no builtin container or scalar: enums, dates, decimals, UUIDs, views and
// bound engine objects. False when `obj` is none of them.
bool special_to_value(py::handle obj, value::Value& out) {
  if (auto shown = view_value(obj)) {
    out = *shown;
    return true;
  }
  if (is_list_view(obj) || is_dict_view(obj)) { // a typed container: its items, as a new value
    if (is_list_view(obj)) {
      value::Value::List items;
      for (py::handle item : obj)
        items.push_back(to_value(item));
      out = value::Value::list(std::move(items));
    } else {
      out = value::Value::dict();
      for (py::handle k : obj)
        out.as_dict().set(to_value(k), to_value(obj[k]));
    }
    return true;
  }
  for (const ObjectConversion& c : object_conversions())
    if (c.to_value(obj, out))
      return true;
  const HostClasses& h = host_classes();
  if (py::isinstance(obj, h.datetime)) {
    value::DateTime dt;
    dt.date = {obj.attr("year").cast<int>(), obj.attr("month").cast<int>(),
               obj.attr("day").cast<int>()};
    dt.time = time_of(obj);
    out = value::Value::datetime(dt);
    return true;
  }
  if (py::isinstance(obj, h.date)) {
    out = value::Value::date(
        {obj.attr("year").cast<int>(), obj.attr("month").cast<int>(), obj.attr("day").cast<int>()});
    return true;
  }
  if (py::isinstance(obj, h.time)) {
    out = value::Value::time(time_of(obj));
    return true;
  }
  if (py::isinstance(obj, h.timedelta)) {
    out = value::Value::timedelta({obj.attr("days").cast<std::int64_t>(),
                                   obj.attr("seconds").cast<std::int32_t>(),
                                   obj.attr("microseconds").cast<std::int32_t>()});
    return true;
  }
  if (py::isinstance(obj, h.decimal)) {
    out = value::Value::decimal(py::cast<std::string>(py::str(obj)));
    return true;
  }
  if (py::isinstance(obj, h.uuid)) {
    out = value::Value::uuid(py::cast<std::string>(py::str(obj)));
    return true;
  }
  return false;
}

py::object object_to_python(const value::Value& v) {
  if (auto ref = v.object_as<PyObjectRef>())
    return ref->object();
  const auto& object = v.as_object();
  for (const ObjectConversion& c : object_conversions())
    if (py::object out = c.to_python(object))
      return out;
  // Any other engine object whose class is bound: the live object, as its own Python class
  // (pybind11 finds the most derived bound class). Its holder is a shared_ptr, as every bound
  // engine class's is, and the object starts where its value::Object part does.
  const value::Object& ref = *object;
  if (const py::detail::type_info* bound = py::detail::get_type_info(typeid(ref));
      bound && !bound->default_holder &&
      dynamic_cast<const void*>(object.get()) == static_cast<const void*>(object.get()))
    return py::cast(object);
  if (object->callable()) // an engine function (a template global, a helper): callable from Python
    return py::cpp_function([v](py::args args, py::kwargs kwargs) {
      value::CallArgs call;
      for (py::handle a : args)
        call.args.push_back(to_value(a));
      for (auto [k, item] : kwargs)
        call.kwargs.emplace_back(k.cast<std::string>(), to_value(item));
      return to_python(v.call(call));
    });
  return py::str(v.repr());
}

template <bool Live> py::object convert(const value::Value& v);

template <bool Live> py::object convert_items(const value::Value& v) {
  Nesting<ToPythonMemo> nesting(tl_to_python_memo);
  auto& seen = tl_to_python_memo.seen;
  const auto& items = v.items();
  const bool memoised = v.is_list();
  if (memoised)
    if (auto it = seen.find(&items); it != seen.end())
      return it->second.second;
  py::list out(items.size());
  if (memoised)
    seen.emplace(&items, std::pair{v, py::object(out)});
  for (std::size_t i = 0; i < items.size(); ++i)
    out[i] = convert<Live>(items[i]);
  return out;
}

py::object convert_dict(const value::Value& v) {
  Nesting<ToPythonMemo> nesting(tl_to_python_memo);
  auto& seen = tl_to_python_memo.seen;
  const void* id = v.as_dict().impl.get();
  if (auto it = seen.find(id); it != seen.end())
    return it->second.second;
  py::dict out;
  seen.emplace(id, std::pair{v, py::object(out)});
  for (const auto& [k, val] : v.as_dict().entries())
    out[convert<false>(k)] = convert<false>(val);
  return out;
}

template <bool Live> py::object convert(const value::Value& v) {
  using value::Kind;
  switch (v.kind()) {
  case Kind::NONE:
    return py::none();
  case Kind::BOOL:
    return py::bool_(v.as_bool());
  case Kind::INT:
    if (v.is_big_int())
      return py::int_(py::str(v.repr()));
    return py::int_(v.as_int());
  case Kind::FLOAT:
    return py::float_(v.as_float());
  case Kind::STR:
    return py::str(v.as_str());
  case Kind::BYTES:
    return py::bytes(v.as_bytes());
  case Kind::TUPLE:
    return py::tuple(convert_items<Live>(v));
  case Kind::LIST:
    if constexpr (Live)
      return value_list_view(v);
    else
      return convert_items<false>(v);
  case Kind::DICT:
    if constexpr (Live)
      return value_dict_view(v);
    else
      return convert_dict(v);
  case Kind::SET:
  case Kind::FROZENSET: {
    py::list items;
    for (const auto& item : v.as_set().items())
      items.append(convert<false>(item));
    return v.kind() == Kind::SET ? py::object(py::set(items)) : py::object(py::frozenset(items));
  }
  case Kind::ENUM: {
    py::object cls = python_enum(v.enum_type().name);
    if (!cls.is_none())
      return cls[py::str(v.enum_name())];
    return py::str(v.as_str());
  }
  case Kind::UUID:
    return host_classes().uuid(v.uuid_text());
  case Kind::DATE: {
    auto d = v.as_date();
    return host_classes().date(d.year, d.month, d.day);
  }
  case Kind::DATETIME:
  case Kind::TIME: {
    const HostClasses& h = host_classes();
    value::Time t = v.kind() == Kind::TIME ? v.as_time() : v.as_datetime().time;
    py::object tz = py::none();
    if (t.utc_offset_seconds)
      tz = h.timezone(h.timedelta(py::arg("seconds") = *t.utc_offset_seconds));
    if (v.kind() == Kind::TIME)
      return h.time(t.hour, t.minute, t.second, t.microsecond, tz);
    auto d = v.as_datetime().date;
    return h.datetime(d.year, d.month, d.day, t.hour, t.minute, t.second, t.microsecond, tz);
  }
  case Kind::TIMEDELTA: {
    auto td = v.as_timedelta();
    return host_classes().timedelta(py::arg("days") = td.days, py::arg("seconds") = td.seconds,
                                    py::arg("microseconds") = td.microseconds);
  }
  case Kind::DECIMAL:
    return host_classes().decimal(v.decimal_text());
  case Kind::OBJECT:
    return object_to_python(v);
  }
  return py::none();
}

} // namespace

// --- PyObjectRef ------------------------------------------------------------------------------

PyObjectRef::~PyObjectRef() {
  if (!Py_IsInitialized() || Py_IsFinalizing()) {
    obj_.release(); // the interpreter is gone: nothing to give back
    return;
  }
  // The engine may drop the last reference without the GIL (another thread's context).
  py::gil_scoped_acquire gil;
  obj_ = py::object();
}

std::string PyObjectRef::type_name() const {
  py::gil_scoped_acquire gil;
  return py::cast<std::string>(obj_.get_type().attr("__name__"));
}

std::string PyObjectRef::repr() const {
  py::gil_scoped_acquire gil;
  return py::cast<std::string>(py::repr(obj_));
}

std::string PyObjectRef::str() const {
  py::gil_scoped_acquire gil;
  return py::cast<std::string>(py::str(obj_));
}

bool PyObjectRef::equals(const value::Object& other) const {
  auto* o = dynamic_cast<const PyObjectRef*>(&other);
  if (!o)
    return false;
  py::gil_scoped_acquire gil;
  return obj_.equal(o->obj_);
}

std::size_t PyObjectRef::hash() const {
  py::gil_scoped_acquire gil;
  return static_cast<std::size_t>(py::hash(obj_));
}

bool PyObjectRef::truthy() const {
  py::gil_scoped_acquire gil;
  int r = PyObject_IsTrue(obj_.ptr());
  if (r < 0)
    throw py::error_already_set();
  return r == 1;
}

std::optional<value::Value> PyObjectRef::getattr(std::string_view name) const {
  py::gil_scoped_acquire gil;
  py::str attr{std::string(name)};
  if (!py::hasattr(obj_, attr))
    return std::nullopt;
  return to_value(obj_.attr(attr));
}

std::optional<value::Value> PyObjectRef::getitem(const value::Value& key) const {
  py::gil_scoped_acquire gil;
  PyObject* item = PyObject_GetItem(obj_.ptr(), to_python_live(key).ptr());
  if (!item) {
    if (PyErr_ExceptionMatches(PyExc_KeyError) || PyErr_ExceptionMatches(PyExc_IndexError)) {
      PyErr_Clear();
      return std::nullopt;
    }
    throw py::error_already_set();
  }
  return to_value(py::reinterpret_steal<py::object>(item));
}

bool PyObjectRef::callable() const {
  py::gil_scoped_acquire gil;
  return PyCallable_Check(obj_.ptr()) == 1;
}

value::Value PyObjectRef::call(const value::CallArgs& args) {
  py::gil_scoped_acquire gil;
  py::tuple positional(args.args.size());
  for (std::size_t i = 0; i < args.args.size(); ++i)
    positional[i] = to_python_live(args.args[i]);
  py::dict keywords;
  for (const auto& [k, v] : args.kwargs)
    keywords[py::str(k)] = to_python_live(v);
  PyObject* result = PyObject_Call(obj_.ptr(), positional.ptr(), keywords.ptr());
  if (!result)
    throw py::error_already_set();
  return to_value(py::reinterpret_steal<py::object>(result));
}

std::optional<std::size_t> PyObjectRef::len() const {
  py::gil_scoped_acquire gil;
  if (!PyObject_HasAttrString(obj_.ptr(), "__len__"))
    return std::nullopt;
  return py::len(obj_);
}

std::optional<value::Value::List> PyObjectRef::iterate() const {
  py::gil_scoped_acquire gil;
  if (!py::isinstance<py::iterable>(obj_))
    return std::nullopt;
  value::Value::List out;
  for (py::handle item : obj_)
    out.push_back(to_value(item));
  return out;
}

// --- Conversions ------------------------------------------------------------------------------

void init_conversions() {
  if (g_host_classes)
    return;
  auto keep = [](const char* module, const char* attr) {
    return py::object(py::module_::import(module).attr(attr)).release();
  };
  g_host_classes = new HostClasses{keep("enum", "Enum"),          keep("datetime", "date"),
                                   keep("datetime", "datetime"),  keep("datetime", "time"),
                                   keep("datetime", "timedelta"), keep("decimal", "Decimal"),
                                   keep("uuid", "UUID"),          keep("datetime", "timezone")};
}

void register_object_conversion(ObjectConversion conversion) {
  object_conversions().push_back(conversion);
}

void register_python_enum(const std::string& type_name, py::object cls,
                          std::shared_ptr<const value::EnumType> engine_type) {
  enum_classes()[type_name] = std::move(cls);
  if (engine_type)
    engine_enum_types()[type_name] = std::move(engine_type);
}

py::object python_enum(const std::string& type_name) {
  auto it = enum_classes().find(type_name);
  return it == enum_classes().end() ? py::object(py::none()) : it->second;
}

value::Value to_opaque_value(py::handle obj) {
  if (obj.is_none())
    return value::Value();
  return value::Value(std::make_shared<PyObjectRef>(py::reinterpret_borrow<py::object>(obj)));
}

namespace {
// A str as the engine's UTF-8 text. A lone surrogate has no UTF-8 form: Python's own
// UnicodeEncodeError, not a failed cast.
std::string utf8_text(py::handle s) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
  if (!utf8)
    throw py::error_already_set();
  return std::string(utf8, static_cast<std::size_t>(size));
}
} // namespace

value::Value to_value(py::handle obj) {
  PyObject* p = obj.ptr();
  if (p == Py_None)
    return value::Value();
  if (PyBool_Check(p))
    return value::Value(p == Py_True);
  // Exact builtin kinds first: they are most of what crosses, and none of them is an enum member.
  if (PyUnicode_CheckExact(p))
    return value::Value(utf8_text(obj));
  if (PyLong_CheckExact(p) || PyFloat_CheckExact(p)) {
    if (PyFloat_CheckExact(p))
      return value::Value(PyFloat_AsDouble(p));
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (!overflow)
      return value::Value(v);
    return value::Value::int_from_string(py::cast<std::string>(py::str(obj)));
  }
  if (PyList_CheckExact(p) || PyTuple_CheckExact(p))
    return sequence_to_value(obj, PyList_CheckExact(p));
  if (PyDict_CheckExact(p))
    return dict_to_value(obj);
  if (py::isinstance(obj, host_classes().enum_base) && PyUnicode_Check(p)) {
    auto type = engine_enum_type(obj.get_type());
    if (auto index = type->index_of(py::cast<std::string>(obj.attr("name"))))
      return value::Value::enum_member(type, *index);
  }
  value::Value special;
  if (special_to_value(obj, special))
    return special;
  // Subclasses of the builtin kinds.
  if (PyLong_Check(p))
    return value::Value::int_from_string(
        py::cast<std::string>(py::str(py::int_(py::reinterpret_borrow<py::object>(obj)))));
  if (PyFloat_Check(p))
    return value::Value(PyFloat_AsDouble(p));
  if (PyUnicode_Check(p))
    return value::Value(utf8_text(obj));
  if (PyBytes_Check(p))
    return value::Value::bytes(
        py::cast<std::string>(py::bytes(py::reinterpret_borrow<py::object>(obj))));
  if (PyList_Check(p) || PyTuple_Check(p))
    return sequence_to_value(obj, PyList_Check(p));
  if (PyDict_Check(p))
    return dict_to_value(obj);
  if (PyAnySet_Check(p)) {
    value::Value::List items;
    for (py::handle item : obj)
      items.push_back(to_value(item));
    return PyFrozenSet_Check(p) ? value::Value::frozenset(std::move(items))
                                : value::Value::set(std::move(items));
  }
  return to_opaque_value(obj);
}

py::object to_python(const value::Value& v) {
  return convert<false>(v);
}

py::object to_python_live(const value::Value& v) {
  return convert<true>(v);
}

} // namespace tarnvale::python
