// Speed of the template engine on a stage query template of the catalogue's kind: compile, and
// render with plain values and host helper functions.
//
// BM_RenderVsJinja2 compares with Python's Jinja2 on the same template and context (when
// python3.11 with jinja2 is available). Load on a shared machine changes the speed of both sides
// by a factor of two from one second to the next, so the two are timed in alternating rounds (a
// batch of Jinja2 renders in a resident Python process, then a batch of ours), each side in
// processor time, and each side's best round counts: the counter "x_faster_than_jinja2" is the
// ratio of the best per-render times, as timeit's best-of-repeats reports them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "templating/templating.h"
#include "value/json.h"
#include "value/value.h"

namespace {

using value::Value;

const char* const kTemplate = R"TPL({% macro struct_expr(fields) %}
        {% if language == 'DUCKDB' %}
        STRUCT_PACK({% for field in fields %}{{ wi(field.name|lower) }} := {{ wi(field.name|upper) }}{{ ', ' if not loop.last }}{% endfor %})
        {% elif language == 'TRINO' %}
        CAST(ROW({% for field in fields %}{{ wi(field.name|lower) }}{{ ', ' if not loop.last }}{% endfor %}) AS ROW({% for field in fields %}{{ field.name|lower }} {{ field.type }}{{ ', ' if not loop.last }}{% endfor %}))
        {% else %}
        UNKNOWN LANGUAGE
        {% endif %}
    {% endmacro %}
{% set ns = namespace(count=0) %}
SELECT
    {% for feature in features_key %}{{ wi(outer_renames.get(feature, feature)) }}, {% set ns.count = ns.count + 1 %}{% endfor %}
    ARRAY_SLICE(
        ARRAY_AGG(
            {{ struct_expr(fields) }}
            {% if order_by|length > 0 %}ORDER BY {% for ob in order_by %}{{ jterm(ob.expr) }}{{ ' ' + ob.dir if ne(ob.dir) else '' }}{{ ', ' if not loop.last }}{% endfor %}{% endif %}
        ),
        {{ offset if offset is not none else '1' }},
        {{ limit|default(9999999) }}
    ) AS {{ wi(final_feature_name) }}
FROM {{ ph(cte_prefix, layer, "transformation") }}
{% if features_key|length > 0 %}
GROUP BY {% for feature in features_key %}{{ wi(outer_renames.get(feature, feature)) }}{{ ', ' if not loop.last }}{% endfor %}
{% endif %}
-- {{ ns.count }} keys, {{ fields|map(attribute='name')|join('/') }}
)TPL";

const char* const kContextJson = R"JSON({
  "language": "DUCKDB", "layer": 3, "cte_prefix": "cte", "final_feature_name": "packed",
  "features_key": ["customer_id", "region", "order_day", "channel", "segment"],
  "outer_renames": {"region": "region_outer", "channel": "channel_outer"},
  "fields": [{"name": "Amount", "type": "DOUBLE"}, {"name": "Quantity", "type": "BIGINT"},
             {"name": "Product", "type": "VARCHAR"}, {"name": "Price", "type": "DOUBLE"},
             {"name": "Discount", "type": "DOUBLE"}, {"name": "Ts", "type": "TIMESTAMP"}],
  "order_by": [{"expr": "ts", "dir": "DESC"}, {"expr": "amount", "dir": ""}],
  "offset": null
})JSON";

// Reads a batch size per line from stdin and answers each with the microseconds per render of
// that many renders.
const char* const kPython = R"PY(
import json, sys, time
import jinja2
env = jinja2.Environment(loader=jinja2.BaseLoader(), auto_reload=False)
src = open(sys.argv[1]).read()
ctx = json.load(open(sys.argv[2]))
ctx.update(wi=lambda x: '"' + str(x) + '"', jterm=lambda x: str(x), ne=lambda x: bool(x),
           ph=lambda p, l, s="": f"{p}_{l}_{s}")
t = env.from_string(src)
print("ready", flush=True)
for line in sys.stdin:
    n = int(line)
    start = time.process_time()
    for _ in range(n):
        t.render(**ctx)
    print((time.process_time() - start) / n * 1e6, flush=True)
)PY";

// The text of a helper's argument without copying it when it is a text already.
const std::string& text_of(const Value& v, std::string& scratch) {
  if (v.is_str())
    return v.as_str();
  scratch = v.str();
  return scratch;
}

// The host helpers as the engine writes them: each builds its result text once.
templating::Kwargs make_kwargs() {
  templating::Kwargs kw;
  Value ctx = value::json_loads(kContextJson);
  for (auto& [k, v] : ctx.as_dict().entries())
    kw.emplace_back(k.str(), v);
  kw.emplace_back("wi", Value::function("wi", [](const value::CallArgs& a) {
                    std::string scratch;
                    const std::string& s = text_of(a.args.at(0), scratch);
                    std::string out;
                    out.reserve(s.size() + 2);
                    out += '"';
                    out += s;
                    out += '"';
                    return Value(std::move(out));
                  }));
  kw.emplace_back("jterm", Value::function("jterm", [](const value::CallArgs& a) {
                    const Value& v = a.args.at(0);
                    return v.is_str() ? v : Value(v.str());
                  }));
  kw.emplace_back("ne", Value::function("ne", [](const value::CallArgs& a) {
                    return Value(a.args.at(0).truthy());
                  }));
  kw.emplace_back("ph", Value::function("ph", [](const value::CallArgs& a) {
                    std::string scratch;
                    std::string s = text_of(a.args.at(0), scratch);
                    s += '_';
                    s += text_of(a.args.at(1), scratch);
                    s += '_';
                    if (a.args.size() > 2)
                      s += text_of(a.args[2], scratch);
                    return Value(std::move(s));
                  }));
  return kw;
}

// A resident Python process rendering with Jinja2 on request; `ok()` is false where it cannot run.
class Jinja2Side {
public:
  Jinja2Side() {
    dir_ = "/tmp/templating_bench_" + std::to_string(::getpid());
    if (::mkdir(dir_.c_str(), 0700) != 0)
      return;
    std::ofstream(dir_ + "/t.sql") << kTemplate;
    std::ofstream(dir_ + "/c.json") << kContextJson;
    std::ofstream(dir_ + "/bench.py") << kPython;
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0)
      return;
    if (::pipe(from_child) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0)
        ::dup2(devnull, 2);
      ::close(to_child[1]);
      ::close(from_child[0]);
      std::string py = dir_ + "/bench.py", t = dir_ + "/t.sql", c = dir_ + "/c.json";
      ::execlp("python3.11", "python3.11", py.c_str(), t.c_str(), c.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (pid_ < 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      return;
    }
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
    char buf[64] = {0};
    ok_ = in_ && out_ && std::fgets(buf, sizeof buf, out_) && std::strncmp(buf, "ready", 5) == 0;
  }
  ~Jinja2Side() {
    if (in_)
      std::fclose(in_);
    if (out_)
      std::fclose(out_);
    if (pid_ > 0)
      ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }
  // Microseconds per render over `n` renders, or a negative number on failure.
  double batch(int n) {
    if (!ok_)
      return -1.0;
    std::fprintf(in_, "%d\n", n);
    std::fflush(in_);
    char buf[64] = {0};
    if (!std::fgets(buf, sizeof buf, out_)) {
      ok_ = false;
      return -1.0;
    }
    return std::atof(buf);
  }

private:
  std::string dir_;
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  bool ok_ = false;
};

double cpu_now_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_Compile(benchmark::State& state) {
  templating::Environment env;
  for (auto _ : state)
    benchmark::DoNotOptimize(env.from_string(kTemplate));
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(std::strlen(kTemplate)));
}
BENCHMARK(BM_Compile);

void BM_Render(benchmark::State& state) {
  templating::Environment env;
  templating::Template t = env.from_string(kTemplate);
  templating::Kwargs kw = make_kwargs();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = t.render(kw);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<long long>(bytes));
}
BENCHMARK(BM_Render);

void BM_RenderVsJinja2(benchmark::State& state) {
  templating::Environment env;
  templating::Template t = env.from_string(kTemplate);
  templating::Kwargs kw = make_kwargs();
  Jinja2Side jinja2;
  constexpr int kRounds = 40, kPyBatch = 100, kOurBatch = 2000;
  double best_ours = -1.0, best_py = -1.0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (jinja2.ok()) {
        double py = jinja2.batch(kPyBatch);
        if (py > 0 && (best_py < 0 || py < best_py))
          best_py = py;
      }
      double start = cpu_now_us();
      for (int i = 0; i < kOurBatch; ++i) {
        std::string out = t.render(kw);
        benchmark::DoNotOptimize(out);
      }
      double ours = (cpu_now_us() - start) / kOurBatch;
      if (best_ours < 0 || ours < best_ours)
        best_ours = ours;
    }
  }
  state.counters["us_per_render"] = best_ours;
  if (best_py > 0) {
    state.counters["jinja2_us_per_render"] = best_py;
    state.counters["x_faster_than_jinja2"] = best_py / best_ours;
  }
}
BENCHMARK(BM_RenderVsJinja2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
