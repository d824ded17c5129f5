// Bindings of namespace resolution (tarnvale._engine.components.translator.namespaces), of the
// function-call extraction (tarnvale._engine.components.translator.grammar_functions) and of the
// interpreted-tree node operations (tarnvale._engine.components.parser.utils_interp).
//
// A namespace context is immutable, so its fields read as new lists. A resolver's maps change
// only through its setters and its resolutions; they read as read-only mappings. Engine records
// (the live views of parsed actions) stay themselves through flattening; plain host dicts travel
// as values. An extraction pads the recorded "params" list the caller passed, as the engine pads
// its own. The interpreted runtime's contexts never reach the host: its node operations take
// the values that do (none, texts, booleans, integers), and the member access of interpreted
// contexts (ctx_safe_get, ctx_hasattr, ctx_get_input_stream) stays inside the engine.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "components/parser/parser_contexts.h"
#include "components/parser/utils_interp.h"
#include "components/translator/grammar_functions.h"
#include "components/translator/namespaces.h"
#include "context.h"
#include "convert.h"
#include "registry.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::python {

namespace {

namespace tr = tarnvale::translator;
namespace ps = tarnvale::parser;
using value::Value;

// (namespace, alias or None) pairs from any iterable of 2-sequences.
std::vector<tr::NamespacePair> pairs_arg(py::handle obj) {
  // The result is complete or not returned at all: an item that fails a check or a cast throws,
  // and the pairs gathered so far are dropped with it. An empty iterable gives an empty vector,
  // while None is not iterable and raises.
  std::vector<tr::NamespacePair> out;
  for (py::handle item : obj) {
    py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    // The borrow checks nothing, so this length is the first real test of the item. An integer
    // raises Python's own TypeError here, and a three-element tuple reaches the ValueError below.
    if (py::len(pair) != 2)
      throw py::value_error("a namespace pair has two elements: (namespace, alias)");
    // The alias starts out absent and is set only when the second element is not None. An empty
    // string is therefore kept as an alias of its own: ("ns", "") and ("ns", None) become
    // different pairs.
    tr::NamespacePair p{py::cast<std::string>(pair[0]), std::nullopt};
    if (!pair[1].is_none())
      p.alias = py::cast<std::string>(pair[1]);
    out.push_back(std::move(p));
  }
  return out;
}

// The inverse of pairs_arg: an absent alias becomes None, so ("ns", None) survives a round trip.
// Both branches of the conditional are made py::object or convert to it, because a str and a None
// wrapper share no type otherwise.
py::list pairs_py(const std::vector<tr::NamespacePair>& pairs) {
  py::list out;
  for (const auto& p : pairs)
    out.append(py::make_tuple(p.ns, p.alias ? py::object(py::str(*p.alias)) : py::none()));
  return out;
}

// A template, so that it takes whichever map type the engine hands over, provided it iterates as
// key and text pairs. Keys are inserted in the map's own order, and the Python dict keeps that
// order.
template <class Map> py::dict map_py(const Map& m) {
  py::dict out;
  for (const auto& [k, v] : m)
    out[py::str(k)] = py::str(v);
  return out;
}

// The proxy refuses writes but is only a view of the dict given to it. The callers pass a dict
// freshly copied from the resolver, so the host gets a snapshot: a mapping read before a setter
// call does not show the change, and the property has to be read again.
py::object read_only(py::dict d) {
  return py::module_::import("types").attr("MappingProxyType")(std::move(d));
}

// Each spec is copied out of its Python object, so nothing the engine does to the vector reaches
// the caller's specs. An item that is not a FeatureSpec makes the cast throw before any engine
// code sees the list.
std::vector<tr::FeatureSpec> specs_arg(py::handle obj) {
  std::vector<tr::FeatureSpec> out;
  for (py::handle item : obj)
    out.push_back(py::cast<tr::FeatureSpec>(item));
  return out;
}

// Spelled like the keyword-only constructor call, with Python's True and False. A new field of the
// spec has to be added here by hand as well as to the constructor and the property list.
std::string spec_repr(const tr::FeatureSpec& s) {
  return "FeatureSpec(name=" + value::py_str_repr(s.name) +
         ", is_returned=" + (s.is_returned ? "True" : "False") +
         ", statement_id=" + value::py_str_repr(s.statement_id) +
         ", multistatement_id=" + value::py_str_repr(s.multistatement_id) +
         ", is_with_feature=" + (s.is_with_feature ? "True" : "False") + ")";
}

// Turns an extracted call into the dict the host reads. Both extract_function_call and the two
// lower-level extractors go through it, so the shape of their results stays the same.
py::dict call_py(const tr::FunctionCall& call) {
  py::dict params;
  for (const auto& [name, expr] : call.params)
    params[py::str(name)] = py::cast(expr);
  py::dict out;
  out["function"] = call.function;
  out["params"] = params;
  // The key is left out, not set to None, when no original name was recorded. Host code has to
  // test for the key before indexing it.
  if (call.original_function_name)
    out["original_function_name"] = *call.original_function_name;
  return out;
}

// The recorded call as a value, and the host's own "params" list, which the extraction pads.
struct RecordedCall {
  // Two handles on one recorded call: the engine works on record, and host_params keeps the
  // caller's own object so that a length gained during extraction can be carried back to it.
  Value record;
  py::object host_params;
};
// host_params begins as None and stays None when the feature is not a dict or has no "params" key.
// That None fails the list test in pad_host_params, which then does nothing.
RecordedCall recorded_call(py::handle antlr_feature) {
  RecordedCall out{to_value(antlr_feature), py::none()};
  if (py::isinstance<py::dict>(antlr_feature)) {
    py::dict d = py::reinterpret_borrow<py::dict>(antlr_feature);
    // The membership test comes first because indexing a missing key would raise KeyError. The
    // object is fetched without copying, so a later append lands in the list the caller still
    // holds.
    if (d.contains("params"))
      out.host_params = d["params"];
  }
  return out;
}
// Must run after the extraction, since it compares the host list with the length the record's list
// has by then. Only a real Python list is padded; a tuple, for example, cannot be appended to and
// is left alone.
void pad_host_params(const RecordedCall& call) {
  if (!py::isinstance<py::list>(call.host_params) || !call.record.is_dict())
    return;
  // The lookup yields a null pointer when the record has no "params", so the pointer is tested
  // before the list check reads through it.
  const Value* params = call.record.as_dict().find("params");
  if (!params || !params->is_list())
    return;
  py::list host = py::reinterpret_borrow<py::list>(call.host_params);
  // Only the length is carried over: existing elements are never touched and the list is never
  // shortened. With one host element against three in the record, the loop appends None twice;
  // with equal lengths it does not run, so a second call changes nothing.
  while (py::len(host) < params->len())
    host.append(py::none());
}

// What crosses the boundary as a node of the interpreted tree: none, a text, a boolean or an
// integer (the runtime's own contexts stay inside the engine).
ps::ParseNode node_arg(py::handle obj) {
  // None becomes the default-constructed node, which is distinct from the node of an empty text.
  if (obj.is_none())
    return ps::ParseNode();
  // The boolean test has to precede the integer test, because Python's bool is a subclass of int.
  // In the other order True would match as an integer and arrive as 1.
  if (py::isinstance<py::bool_>(obj))
    return ps::ParseNode(py::cast<bool>(obj));
  // Python integers have no upper bound, but the node holds 64 bits: a value such as 2**63 makes
  // the cast throw instead of wrapping round.
  if (py::isinstance<py::int_>(obj))
    return ps::ParseNode(py::cast<std::int64_t>(obj));
  if (py::isinstance<py::str>(obj))
    return ps::ParseNode(py::cast<std::string>(obj));
  // Everything else is refused with a coded error, including floats, bytes and containers. The
  // repr of the object goes into the message so that the caller can tell which argument was meant.
  throw shared::ApplicationException(
      "INTERP-NODE-NOT-AVAILABLE",
      "Nodes of the interpreted tree do not cross into the host; got " +
          py::cast<std::string>(py::repr(obj)));
}

} // namespace

TV_PYTHON_BINDING(300, bind_utils_interp) {
  py::module_ m = binder.module("components.parser.utils_interp");
  m.def(
      "get_hash_interp", [](py::handle ctx) { return ps::get_hash_interp(node_arg(ctx)); },
      py::arg("ctx"));
  m.def(
      "get_text_interp",
      [](py::handle ctx, bool escaped) {
        // node_arg is called inside the try as well, so its refusal of an unsupported object takes
        // the same path and comes out with its code and message unchanged.
        try {
          return ps::get_text_interp(node_arg(ctx), escaped);
        } catch (const shared::ApplicationException& e) {
          throw shared::ApplicationException(e.code, e.message); // the cause stays inside
        }
      },
      py::arg("ctx"), py::arg("escaped") = false);
  m.def(
      "get_class_name_interp",
      [](py::handle ctx) -> std::string {
        // A boolean passes the integer test and so also goes to the engine. Any other object is
        // named from its Python type below, which is why this function does not raise node_arg's
        // refusal for it.
        if (py::isinstance<py::str>(ctx) || py::isinstance<py::int_>(ctx) || ctx.is_none())
          return ps::get_class_name_interp(node_arg(ctx));
        const std::string name = py::cast<std::string>(py::type::of(ctx).attr("__name__"));
        // The name is cut at the first occurrence, not at a suffix: QueryContext gives Query,
        // while a class called ContextItem gives an empty string. A name without the word comes
        // back whole.
        const std::size_t at = name.find("Context");
        return at == std::string::npos ? name : name.substr(0, at);
      },
      py::arg("ctx"));
  m.def(
      "raise_if_feature_used_still_id_interp",
      [](py::handle value, const std::vector<std::string>& issued) {
        // The argument is taken as a bare handle and checked here so that a wrong type raises the
        // engine's coded error. With a std::string parameter, pybind11 would raise its own
        // TypeError for an integer and would accept bytes.
        if (!py::isinstance<py::str>(value))
          throw shared::ApplicationException(
              "VALUE-MUST-BE-STR", "value=" + py::cast<std::string>(py::repr(value)) +
                                       " must be a str, not type(value)=" +
                                       py::cast<std::string>(py::repr(py::type::of(value))));
        // The ids arrive as a list and are copied into the engine's own collection type for this
        // one call. Leaving the argument out means an empty collection.
        return ps::raise_if_feature_used_still_id_interp(
            py::cast<std::string>(value), ps::IssuedIds(issued.begin(), issued.end()));
      },
      py::arg("value"), py::arg("issued") = std::vector<std::string>{});
}

TV_PYTHON_BINDING(500, bind_resolution) {
  // Types are registered before the methods and functions that mention them, because pybind11
  // writes each signature text at the time of the def. A type registered later would appear there
  // under its C++ name.
  py::module_ ns = binder.module("components.translator.namespaces");

  // Held by shared pointer: the translation of recorded features hands out the contexts it builds.
  py::class_<tr::NamespaceContext, std::shared_ptr<tr::NamespaceContext>>(ns, "NamespaceContext")
      .def(py::init(
               [](py::handle ns_use, std::optional<std::string> ns_create_in, py::handle ns_from) {
                 // Both pair lists are converted before the context is constructed, so a malformed
                 // pair raises and no context object comes into being.
                 return tr::NamespaceContext(pairs_arg(ns_use), std::move(ns_create_in),
                                             pairs_arg(ns_from));
               }),
           py::arg("ns_use"), py::arg("ns_create_in"), py::arg("ns_from"))
      .def_property_readonly("ns_use",
                             [](const tr::NamespaceContext& c) { return pairs_py(c.ns_use); })
      .def_readonly("ns_create_in", &tr::NamespaceContext::ns_create_in)
      .def_property_readonly("ns_from",
                             [](const tr::NamespaceContext& c) { return pairs_py(c.ns_from); })
      .def("get_all_namespaces",
           [](const tr::NamespaceContext& c) { return pairs_py(c.get_all_namespaces()); })
      .def("validate_single_unnamed", &tr::NamespaceContext::validate_single_unnamed)
      .def("validate_namespace_names", &tr::NamespaceContext::validate_namespace_names)
      .def("get_alias_mapping",
           [](const tr::NamespaceContext& c) { return map_py(c.get_alias_mapping()); })
      .def("get_unnamed_namespace", &tr::NamespaceContext::get_unnamed_namespace)
      .def("__eq__",
           [](const tr::NamespaceContext& a, const tr::NamespaceContext& b) { return a == b; });

  // Unlike a context, a spec can be changed from the host through its fields. Defining equality
  // without a hash makes pybind11 mark the class unhashable, so specs belong in lists, not in sets
  // or dict keys.
  py::class_<tr::FeatureSpec>(ns, "FeatureSpec")
      .def(py::init([](std::string name, py::object is_returned, std::string statement_id,
                       std::string multistatement_id, bool is_with_feature) {
             // is_returned is judged by truthiness: None, 0 and an empty list give false, and a
             // non-empty string gives true. A bool parameter, as is_with_feature has, would reject
             // the string and the list with a TypeError.
             return tr::FeatureSpec{std::move(name), PyObject_IsTrue(is_returned.ptr()) == 1,
                                    std::move(statement_id), std::move(multistatement_id),
                                    is_with_feature};
           }),
           py::kw_only(), py::arg("name"), py::arg("is_returned"), py::arg("statement_id"),
           py::arg("multistatement_id"), py::arg("is_with_feature") = false)
      .def_readwrite("name", &tr::FeatureSpec::name)
      .def_readwrite("is_returned", &tr::FeatureSpec::is_returned)
      .def_readwrite("statement_id", &tr::FeatureSpec::statement_id)
      .def_readwrite("multistatement_id", &tr::FeatureSpec::multistatement_id)
      .def_readwrite("is_with_feature", &tr::FeatureSpec::is_with_feature)
      .def("__eq__", [](const tr::FeatureSpec& a, const tr::FeatureSpec& b) { return a == b; })
      .def("__repr__", &spec_repr);

  // The resolver carries state from call to call: what the setters record stays in this object, so
  // one instance has to be kept for calls that depend on each other. The map properties copy on
  // every read, so a loop should hold on to the result.
  py::class_<tr::NamespaceResolver>(ns, "NamespaceResolver")
      .def(py::init<>())
      .def_property_readonly("multistatement_use",
                             [](const tr::NamespaceResolver& r) {
                               // The proxy covers the outer mapping only. The inner lists are
                               // ordinary ones built for this read; the host can change them, but
                               // the change does not reach the resolver.
                               py::dict out;
                               for (const auto& [k, v] : r.multistatement_use)
                                 out[py::str(k)] = pairs_py(v);
                               return read_only(out);
                             })
      .def_property_readonly("absolute_feature_mapping",
                             [](const tr::NamespaceResolver& r) {
                               return read_only(map_py(r.absolute_feature_mapping));
                             })
      .def_property_readonly("defined_features",
                             [](const tr::NamespaceResolver& r) {
                               // The names of each entry are gathered in a list first because
                               // frozenset takes one iterable. The inner sets are thus immutable
                               // like the outer proxy, and they promise no order.
                               py::dict out;
                               for (const auto& [k, names] : r.defined_features) {
                                 py::list items;
                                 for (const auto& n : names)
                                   items.append(py::str(n));
                                 out[py::str(k)] =
                                     py::module_::import("builtins").attr("frozenset")(items);
                               }
                               return read_only(out);
                             })
      .def(
          "set_multistatement_use",
          [](tr::NamespaceResolver& r, const std::string& id, py::handle use_mappings) {
            // The conversion finishes before the resolver is called, so a malformed pair raises
            // and leaves the earlier mapping for this id as it was.
            r.set_multistatement_use(id, pairs_arg(use_mappings));
          },
          py::arg("multistatement_id"), py::arg("use_mappings"))
      .def("add_absolute_feature", &tr::NamespaceResolver::add_absolute_feature,
           py::arg("feature_name"), py::arg("absolute_name"))
      .def(
          "resolve_features",
          [](tr::NamespaceResolver& r, py::handle features, const tr::NamespaceContext& context) {
            // The names come back as a plain dict that the caller may change, not as a read-only
            // view, and such changes do not touch the resolver's maps.
            return map_py(r.resolve_features(specs_arg(features), context));
          },
          py::arg("features"), py::arg("context"))
      .def(
          "_validate_input",
          [](tr::NamespaceResolver& r, py::handle features) {
            r._validate_input(specs_arg(features));
          },
          py::arg("features"))
      .def_static("_is_already_qualified", &tr::NamespaceResolver::_is_already_qualified,
                  py::arg("feature_name"))
      .def_static("_is_aliased_reference", &tr::NamespaceResolver::_is_aliased_reference,
                  py::arg("feature_name"))
      .def_static(
          "_resolve_alias",
          [](const std::string& name, py::dict alias_mapping) {
            // The host dict is rebuilt as the engine's map, with its order kept and each key and
            // value required to be text. The parameter must be a real dict: a mapping proxy, such
            // as the resolver's own properties return, is rejected with a TypeError.
            tr::AliasMapping m;
            for (auto [k, v] : alias_mapping)
              m.set(py::cast<std::string>(k), py::cast<std::string>(v));
            return tr::NamespaceResolver::_resolve_alias(name, m);
          },
          py::arg("feature_name"), py::arg("alias_mapping"))
      .def(
          "_resolve_remaining_feature",
          [](const tr::NamespaceResolver& r, const std::string& name,
             std::optional<std::string> unnamed, py::dict already_resolved) {
            // Works on a copy of already_resolved, so the answer is only in the return value; the
            // caller has to store it in its own dict before asking for the next name. None for the
            // unnamed namespace arrives as an empty optional.
            tr::ResolvedNames m;
            for (auto [k, v] : already_resolved)
              m.set(py::cast<std::string>(k), py::cast<std::string>(v));
            return r._resolve_remaining_feature(name, unnamed, m);
          },
          py::arg("feature_name"), py::arg("unnamed_namespace"), py::arg("already_resolved"))
      .def_static(
          "_all_returned_features_local",
          [](py::handle features, py::dict resolved) {
            // Rebuilt in the same way as for _resolve_remaining_feature, so a None among the
            // resolved names makes the cast throw and does not count as unresolved.
            tr::ResolvedNames m;
            for (auto [k, v] : resolved)
              m.set(py::cast<std::string>(k), py::cast<std::string>(v));
            return tr::NamespaceResolver::_all_returned_features_local(specs_arg(features), m);
          },
          py::arg("features"), py::arg("resolved"))
      .def_static(
          "flatten_multistatement",
          [](py::handle statements) {
            // Any iterable is first turned into a list, so a tuple or a generator is accepted too;
            // a generator is used up by the call. The elements themselves are not copied by this
            // step.
            return to_python_live(tr::NamespaceResolver::flatten_multistatement(
                to_value(py::list(py::reinterpret_borrow<py::object>(statements)))));
          },
          py::arg("statements"))
      .def_static(
          "_is_start_transaction",
          [](py::handle s) { return tr::NamespaceResolver::_is_start_transaction(to_value(s)); },
          py::arg("statement"))
      .def_static(
          "_is_commit_transaction",
          [](py::handle s) { return tr::NamespaceResolver::_is_commit_transaction(to_value(s)); },
          py::arg("statement"))
      .def_static(
          "_merge_transaction_statements",
          [](py::handle statements) {
            // Here the argument goes to to_value as it is, without the list step of
            // flatten_multistatement, so callers should pass a list. The live conversion on the
            // way out is the same.
            return to_python_live(
                tr::NamespaceResolver::_merge_transaction_statements(to_value(statements)));
          },
          py::arg("statements"))
      .def_static(
          "_extract_all_features_from_statements",
          [](py::handle statements) {
            return to_python_live(
                tr::NamespaceResolver::_extract_all_features_from_statements(to_value(statements)));
          },
          py::arg("statements"));

  ns.def(
      "registry_feature_name_if_referenced",
      [](const std::string& feature_name, const tr::NamespaceContext& context) {
        return tr::registry_feature_name_if_referenced(feature_name, context);
      },
      py::arg("feature_name"), py::arg("context"));
  ns.def(
      "create_namespace_context_from_antlr",
      [](py::handle use_mappings, std::optional<std::string> create_in_namespace,
         py::handle from_mappings) {
        // The parameters are named differently from the constructor's but stand in the same order:
        // use, create-in, from. The pairs follow the rules of pairs_arg, so None is not accepted
        // in place of an empty list.
        return tr::create_namespace_context_from_antlr(
            pairs_arg(use_mappings), std::move(create_in_namespace), pairs_arg(from_mappings));
      },
      py::arg("use_mappings"), py::arg("create_in_namespace"), py::arg("from_mappings"));
  ns.def(
      "validate_no_duplicate_feature_definitions",
      [](py::handle antlr_features) {
        tr::validate_no_duplicate_feature_definitions(to_value(antlr_features));
      },
      py::arg("antlr_features"));
  ns.def(
      "create_feature_specs_from_antlr",
      [](py::handle antlr_features) {
        return tr::create_feature_specs_from_antlr(to_value(antlr_features));
      },
      py::arg("antlr_features"));

  py::module_ gf = binder.module("components.translator.grammar_functions");
  gf.def(
      "extract_function_call",
      [](py::handle antlr_feature, py::handle ids_to_exprs, const std::string& feature_name) {
        // The record must be a named object that outlives the extraction, because its list length
        // is read again afterwards to pad the host's list.
        const RecordedCall call = recorded_call(antlr_feature);
        const Value ids = to_value(ids_to_exprs);
        py::dict out = call_py(
            in_context([&] { return tr::extract_function_call(call.record, ids, feature_name); }));
        // Reached only when the extraction returned. If it throws, the host's list keeps its
        // length. For a host list of one element and a record list that has grown to three, the
        // caller finds two None entries added.
        pad_host_params(call);
        return out;
      },
      py::arg("antlr_feature"), py::arg("ids_to_exprs"), py::arg("feature_name"));
  gf.def(
      "_extract_function",
      [](py::handle antlr_feature, py::handle params, py::handle ids_to_exprs,
         const std::string& feature_name) {
        const Value record = to_value(antlr_feature);
        // Named and not converted inside the call, since its length is needed after the
        // extraction. The ids are converted in place because nothing reads them later.
        const Value list = to_value(params);
        py::dict out = call_py(in_context([&] {
          return tr::_extract_function(record, list, to_value(ids_to_exprs), feature_name);
        }));
        // Same padding as pad_host_params, but for the list passed as its own argument. A "params"
        // list inside antlr_feature is not padded by this binding.
        if (py::isinstance<py::list>(params)) {
          py::list host = py::reinterpret_borrow<py::list>(params);
          while (py::len(host) < list.len())
            host.append(py::none());
        }
        return out;
      },
      py::arg("antlr_feature"), py::arg("params"), py::arg("ids_to_exprs"),
      py::arg("feature_name"));
  gf.def(
      "_extract_udf",
      [](py::handle antlr_feature, py::handle params, py::handle ids_to_exprs) {
        // All arguments are converted for this call alone and no length is carried back, so the
        // caller's params list keeps its size here, unlike in the two bindings above.
        return call_py(
            tr::_extract_udf(to_value(antlr_feature), to_value(params), to_value(ids_to_exprs)));
      },
      py::arg("antlr_feature"), py::arg("params"), py::arg("ids_to_exprs"));
  gf.def(
      "_param_to_expr",
      [](py::handle param, py::handle ids_to_exprs) {
        return tr::_param_to_expr(to_value(param), to_value(ids_to_exprs));
      },
      py::arg("param"), py::arg("ids_to_exprs"));
  gf.def(
      "_get_canonical_function_name",
      [](const std::string& name) {
        return in_context([&] { return tr::_get_canonical_function_name(name); });
      },
      py::arg("function_name"));
  gf.def(
      "_is_function_registered_or_alias",
      [](const std::string& name) {
        return in_context([&] { return tr::_is_function_registered_or_alias(name); });
      },
      py::arg("function_name"));
  gf.def(
      "_extract_location",
      [](py::handle antlr_feature) { return tr::_extract_location(to_value(antlr_feature)); },
      py::arg("antlr_feature"));
}

} // namespace tarnvale::python
