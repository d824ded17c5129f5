#include "components/actions/duckdb_api.h"

#include <dlfcn.h>

#include <string>

#include "components/actions/duckdb_connection.h"

namespace tarnvale::actions::duckdb_api {

namespace {

// The library as the program's run path finds it, else where the build found it.
void* library() {
  static void* const handle = [] {
    void* h = dlopen("libduckdb.so", RTLD_NOW | RTLD_LOCAL);
#ifdef TV_DUCKDB_LIBRARY
    if (!h)
      h = dlopen(TV_DUCKDB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
#endif
    return h;
  }();
  return handle;
}

} // namespace

void* function(const char* name) {
  void* handle = library();
  if (!handle) {
    const char* why = dlerror();
    throw DuckDbError(std::string("cannot load the DuckDB library libduckdb.so: ") +
                      (why ? why : "not found"));
  }
  void* found = dlsym(handle, name);
  if (!found)
    throw DuckDbError(std::string("the DuckDB library has no function ") + name);
  return found;
}

} // namespace tarnvale::actions::duckdb_api
