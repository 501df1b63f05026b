// Module entry: PyInit_vexa_stats, the function table, the drivers of the six functions, the
// conversion of their results and the one failure boundary.
#include "args.hpp"
#include "cost.hpp"
#include "cost_binding.hpp"
#include "docstrings.hpp"
#include "gil.hpp"
#include "minimize.hpp"
#include "option_words.hpp"
#include "parameters.hpp"
#include "py_ref.hpp"
#include "rank_correlation.hpp"
#include "result_objects.hpp"
#include "rmsd.hpp"
#include "rng.hpp"
#include "sample_solutions.hpp"
#include "sampling.hpp"
#include "signal_poll.hpp"
#include "stop.hpp"
#include "summary_statistics.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexa {
namespace {

// --- Drivers: no Python here except the borrowed cost object -------------------------------
// Native work runs without the interpreter lock (gil.hpp) and polls for signals (signal_poll).

// Runs work without the interpreter lock, unless the cost is a Python callable: that would
// take the lock back for every structure, and holding it keeps such a call as fast as before.
template <typename Work> auto native_work(const CostFunction &cost, Work work) {
  if (std::holds_alternative<PythonCost>(cost)) {
    return work();
  }
  const ReleasedGil released;
  return work();
}

// Below this many points an RMSD costs less than handing the lock to another thread and
// waiting to get it back.
constexpr std::size_t RMSD_RELEASE_POINTS = 4096;

double rmsd(const RmsdArgs &args) {
  const unsigned threads = thread_count();
  const auto work = [&] {
    const PreparedGroundTruth prepared = prepare_ground_truth(args.gt);
    return ground_truth_rmsd(prepared, args.sol, threads);
  };
  std::size_t points = args.sol.size();
  for (const Structure &model : args.gt) {
    points += model.size();
  }
  if (points < RMSD_RELEASE_POINTS) {
    return work();
  }
  const ReleasedGil released;
  return work();
}

std::vector<Structure> sample_solutions(const SampleArgs &args) {
  // The method word is resolved first: with both words unknown, the method is reported.
  const SamplingMethod method =
      resolve_method(args.method, args.thermalization_factor, args.autocorrelation_factor);
  const LatticeKind kind = resolve_lattice(args.lattice);
  InterruptPoll poll = signal_poll();
  const ReleasedGil released;
  return vexa::sample_solutions(args.len, args.sample_size, method, kind, args.arc_length,
                                args.pbar, thread_rng(), thread_count(), &poll);
}

struct CostsAndRmsds {
  std::vector<double> costs;
  std::vector<double> rmsds;
};

// Samples the structures and scores each one: its RMSD to the ground truth first, then its
// cost, so a ground truth of the wrong length stops before the cost is ever evaluated.
CostsAndRmsds sample_cost_rmsd(const AnalysisArgs &args, const CostFunction &cost,
                               const SamplingMethod &method, LatticeKind kind) {
  const PreparedGroundTruth prepared = prepare_ground_truth(args.gt);
  // A Python callable needs the interpreter and a Lua state belongs to one thread: with those
  // costs the walks are scored on the calling thread, and only the models of a large ground
  // truth are split over threads. Native costs score whole walks on every thread.
  const bool native =
      std::holds_alternative<ContactEnergyCost>(cost) || std::holds_alternative<RmsdCost>(cost);
  const unsigned threads = thread_count();
  const auto rmsd_and_cost = [&](Structure &&structure) {
    const double rmsd = ground_truth_rmsd(prepared, structure, native ? 1U : threads);
    return std::pair{rmsd, evaluate_cost(cost, structure)};
  };
  InterruptPoll poll = signal_poll();
  // The walk length is the sequence's length in UTF-8 bytes.
  const auto pairs =
      sample_walks(kind, method, args.seq.size(), args.sample_size, args.arc_length, args.pbar,
                   thread_rng(), rmsd_and_cost, native ? threads : 1U, &poll);
  CostsAndRmsds sample;
  sample.costs.reserve(pairs.size());
  sample.rmsds.reserve(pairs.size());
  for (const auto &[rmsd, value] : pairs) {
    sample.costs.push_back(value);
    sample.rmsds.push_back(rmsd);
  }
  return sample;
}

// The cost is built first: a cost that cannot be built stops the call before any word is
// looked at, and Lua code has run by the time the words are checked. summarise reduces the
// scored sample.
template <typename Summarise> auto analyse(const AnalysisArgs &args, Summarise summarise) {
  const CostFunction cost = build_cost_function(args.cost, args.seq, args.kmin, args.dmax);
  // An absent method word means "pivot".
  const OptionWord method_word = args.method ? *args.method : option_word("pivot");
  const SamplingMethod method =
      resolve_method(method_word, args.thermalization_factor, args.autocorrelation_factor);
  const LatticeKind kind = resolve_lattice(args.lattice);
  return native_work(cost, [&] {
    const CostsAndRmsds sample = sample_cost_rmsd(args, cost, method, kind);
    return summarise(sample.costs, sample.rmsds);
  });
}

// From this many structures the two rankings of a sample sort on two threads: a thread costs
// less than the time it saves there.
constexpr std::size_t PARALLEL_RANKING = std::size_t{1} << 12;

// Runs the rankings of a sample of `size` structures.
TaskPair ranking_runner(std::size_t size) {
  const unsigned threads = size >= PARALLEL_RANKING ? std::min(thread_count(), 2U) : 1U;
  return [threads](const std::function<void()> &first, const std::function<void()> &second) {
    parallel_for(2, threads, [&](std::uint64_t i) { i == 0 ? first() : second(); });
  };
}

double correlation(const AnalysisArgs &args) {
  return analyse(args, [](std::span<const double> costs, std::span<const double> rmsds) {
    return rank_correlation(costs, rmsds, ranking_runner(costs.size()));
  });
}

StatsSummary stats(const AnalysisArgs &args) {
  return analyse(args, [](std::span<const double> costs, std::span<const double> rmsds) {
    return summary_statistics(costs, rmsds, ranking_runner(costs.size()));
  });
}

Structure minimize_cost(const MinimizeCostArgs &args) {
  CostFunction cost = build_cost_function(args.cost, args.seq, args.kmin, args.dmax);
  const LatticeKind kind = resolve_lattice(args.lattice);
  InterruptPoll poll = signal_poll();
  return native_work(cost, [&] {
    // The walk length is the sequence's length in UTF-8 bytes.
    return minimize(args.seq.size(), std::move(cost), kind, args.pbar, args.arc_length, &poll,
                    thread_count());
  });
}

Structure minimize_rmsd(const MinimizeRmsdArgs &args) {
  // Emptiness is checked before the lattice word. The Rust assertion text is kept because
  // callers compare it word for word.
  if (args.gt.empty()) {
    throw Stop("assertion failed: gt.len() > 0");
  }
  const LatticeKind kind = resolve_lattice(args.lattice);
  const std::uint64_t n = args.gt.front().size();
  InterruptPoll poll = signal_poll();
  const ReleasedGil released;
  return minimize(n, CostFunction{RmsdCost{prepare_ground_truth(args.gt)}}, kind, args.pbar,
                  args.arc_length, &poll, thread_count());
}

// --- Results: each returns a new reference ---------------------------------------------------

PyRef to_python(double value) { return PyRef::checked(PyFloat_FromDouble(value)); }

PyRef to_python(const Structure &structure, SharedFloats &floats) {
  PyRef list = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(structure.size())));
  Py_ssize_t i = 0;
  for (const Vec3 &p : structure) {
    // A half-filled list is safe to release: list deallocation skips empty slots.
    PyObject *point = require(PyList_New(3));
    PyList_SET_ITEM(list.get(), i++, point);
    PyList_SET_ITEM(point, 0, floats.get(p.x));
    PyList_SET_ITEM(point, 1, floats.get(p.y));
    PyList_SET_ITEM(point, 2, floats.get(p.z));
  }
  return list;
}

PyRef to_python(const Structure &structure) {
  SharedFloats floats;
  return to_python(structure, floats);
}

PyRef to_python(const std::vector<Structure> &structures) {
  const CollectorPause pause;
  SharedFloats floats;
  PyRef list = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(structures.size())));
  Py_ssize_t i = 0;
  for (const Structure &structure : structures) {
    PyList_SET_ITEM(list.get(), i++, to_python(structure, floats).release());
  }
  return list;
}

PyRef to_python(const StatsSummary &s) {
  return PyRef::checked(Py_BuildValue("(d(ddd)(ddd)(dd))", s.correlation, s.min_cost, s.avg_cost,
                                      s.max_cost, s.min_rmsd, s.avg_rmsd, s.max_rmsd,
                                      s.min_cost_rmsd, s.max_cost_rmsd));
}

// --- The failure boundary --------------------------------------------------------------------

// The text a Rust extension prints in this case, kept because callers compare it word for word.
[[noreturn]] void failure_while_failing() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

// Created when the module initialises and set as its attribute PanicException, so that
// `except vexa_stats.PanicException` works and pickle finds the class by its qualified name.
PyObject *panic_type = nullptr; // never released

PyObject *create_panic_exception_type() {
  return PyErr_NewExceptionWithDoc(
      "vexa_stats.PanicException",
      "The exception raised when vexa_stats stops on a failure. It derives from BaseException, "
      "like SystemExit, so that it normally propagates all the way up and ends the "
      "interpreter.",
      PyExc_BaseException, nullptr);
}

// Messages that quote Lua may hold any bytes: invalid UTF-8 shows as U+FFFD.
void raise_panic(std::string_view message) noexcept {
  PyObject *type = panic_type;
  if (type == nullptr) {
    failure_while_failing();
  }
  const PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) {
    failure_while_failing();
  }
  PyErr_SetObject(type, text.get());
}

// Every entry from Python passes here: a Stop becomes PanicException(message), PythonError
// leaves the Python error as set, and nothing C++ escapes into the interpreter.
template <typename Body> PyObject *boundary(Body body) noexcept {
  try {
    return body().release();
  } catch (const Stop &stop) {
    raise_panic(stop.message());
  } catch (const PythonError &) {
    if (PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "vexa_stats failed without setting an error");
    }
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::exception &error) {
    raise_panic(error.what());
  }
  return nullptr;
}

template <typename Args, typename Table, typename Driver>
PyObject *call(const char *function, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames,
               const Table &table, Driver driver) noexcept {
  return boundary([&] {
    const Args converted = bind_and_convert<Args>(function, args, nargsf, kwnames, table);
    return to_python(driver(converted));
  });
}

PyObject *rmsd_entry(PyObject *, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  return call<RmsdArgs>("rmsd()", args, nargsf, kwnames, RMSD_PARAMS, rmsd);
}

PyObject *sample_solutions_entry(PyObject *, PyObject *const *args, Py_ssize_t nargsf,
                                 PyObject *kwnames) {
  return call<SampleArgs>("sample_solutions()", args, nargsf, kwnames, SAMPLE_PARAMS,
                          sample_solutions);
}

PyObject *correlation_entry(PyObject *, PyObject *const *args, Py_ssize_t nargsf,
                            PyObject *kwnames) {
  return call<AnalysisArgs>("correlation()", args, nargsf, kwnames, ANALYSIS_PARAMS, correlation);
}

PyObject *stats_entry(PyObject *, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames) {
  return call<AnalysisArgs>("stats()", args, nargsf, kwnames, ANALYSIS_PARAMS, stats);
}

PyObject *minimize_cost_entry(PyObject *, PyObject *const *args, Py_ssize_t nargsf,
                              PyObject *kwnames) {
  return call<MinimizeCostArgs>("minimize_cost()", args, nargsf, kwnames, MINIMIZE_COST_PARAMS,
                                minimize_cost);
}

PyObject *minimize_rmsd_entry(PyObject *, PyObject *const *args, Py_ssize_t nargsf,
                              PyObject *kwnames) {
  return call<MinimizeRmsdArgs>("minimize_rmsd()", args, nargsf, kwnames, MINIMIZE_RMSD_PARAMS,
                                minimize_rmsd);
}

// Thread count: positional only, any integer type the interpreter can index with.
PyObject *set_num_threads_entry(PyObject *, PyObject *n) {
  return boundary([n] {
    const PyRef index = PyRef::checked(PyNumber_Index(n));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && overflow == 0 && PyErr_Occurred() != nullptr) {
      throw PythonError{};
    }
    if (overflow < 0 || (overflow == 0 && value < 1)) {
      PyErr_SetString(PyExc_ValueError, "set_num_threads(): n must be at least 1");
      throw PythonError{};
    }
    if (overflow > 0 || value > static_cast<long long>(MAX_THREADS)) {
      PyErr_Format(PyExc_ValueError, "set_num_threads(): n must be at most %u", MAX_THREADS);
      throw PythonError{};
    }
    set_thread_count(static_cast<unsigned>(value));
    return PyRef::borrow(Py_None);
  });
}

PyObject *get_num_threads_entry(PyObject *, PyObject *) {
  return boundary([] { return PyRef::checked(PyLong_FromUnsignedLong(thread_count())); });
}

// --- Function table and module ---------------------------------------------------------------

using FastCall = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *);

// PyMethodDef stores every function as PyCFunction; the flags tell the interpreter the real type.
PyCFunction as_method(FastCall function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int FAST_CALL = METH_FASTCALL | METH_KEYWORDS;

// Registration order is the order of __all__.
PyMethodDef FUNCTIONS[] = {
    {.ml_name = "stats",
     .ml_meth = as_method(stats_entry),
     .ml_flags = FAST_CALL,
     .ml_doc = STATS_DOC},
    {.ml_name = "correlation",
     .ml_meth = as_method(correlation_entry),
     .ml_flags = FAST_CALL,
     .ml_doc = CORRELATION_DOC},
    {.ml_name = "sample_solutions",
     .ml_meth = as_method(sample_solutions_entry),
     .ml_flags = FAST_CALL,
     .ml_doc = SAMPLE_SOLUTIONS_DOC},
    {.ml_name = "minimize_rmsd",
     .ml_meth = as_method(minimize_rmsd_entry),
     .ml_flags = FAST_CALL,
     .ml_doc = MINIMIZE_RMSD_DOC},
    {.ml_name = "minimize_cost",
     .ml_meth = as_method(minimize_cost_entry),
     .ml_flags = FAST_CALL,
     .ml_doc = MINIMIZE_COST_DOC},
    {.ml_name = "rmsd",
     .ml_meth = as_method(rmsd_entry),
     .ml_flags = FAST_CALL,
     .ml_doc = RMSD_DOC},
};

// Beside the six, not in __all__: a setting of the process rather than an analysis.
PyMethodDef SETTINGS[] = {
    {.ml_name = "set_num_threads",
     .ml_meth = set_num_threads_entry,
     .ml_flags = METH_O,
     .ml_doc = SET_NUM_THREADS_DOC},
    {.ml_name = "get_num_threads",
     .ml_meth = get_num_threads_entry,
     .ml_flags = METH_NOARGS,
     .ml_doc = GET_NUM_THREADS_DOC},
};

PyModuleDef MODULE = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vexa_stats",
    .m_doc = "A Python module implemented natively in C++.",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

// Creates the function bound to the module and sets the attribute of its __name__; returns
// that name.
PyRef add_attribute_function(PyObject *module, PyMethodDef &definition) {
  const PyRef module_name = PyRef::checked(PyModule_GetNameObject(module));
  const PyRef function = PyRef::checked(PyCFunction_NewEx(&definition, module, module_name.get()));
  PyRef name = PyRef::checked(PyObject_GetAttrString(function.get(), "__name__"));
  require_status(PyObject_SetAttr(module, name.get(), function.get()));
  return name;
}

// add_attribute_function, and its name appended to __all__.
void add_function(PyObject *module, PyMethodDef &definition) {
  const PyRef name = add_attribute_function(module, definition);
  PyObject *dict = require(PyModule_GetDict(module));    // borrowed
  PyObject *all = PyDict_GetItemString(dict, "__all__"); // borrowed
  if (all == nullptr) {
    const PyRef created = PyRef::checked(PyList_New(0));
    require_status(PyDict_SetItemString(dict, "__all__", created.get()));
    all = created.get();
  }
  require_status(PyList_Append(all, name.get()));
}

PyObject *init_module() noexcept {
  // The module is built once per process and belongs to the interpreter that built it.
  static std::int64_t owner = -1;
  static PyObject *module = nullptr; // never released
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) {
    return nullptr;
  }
  if (owner < 0) {
    owner = interpreter;
  } else if (interpreter != owner) {
    PyErr_SetString(PyExc_ImportError,
                    "vexa_stats can be imported only once per process: sub-interpreters are not "
                    "supported");
    return nullptr;
  }
  return boundary([] {
    if (module != nullptr) {
      return PyRef::borrow(module);
    }
    PyRef created = PyRef::checked(PyModule_Create(&MODULE));
    for (PyMethodDef &definition : FUNCTIONS) {
      add_function(created.get(), definition);
    }
    for (PyMethodDef &definition : SETTINGS) {
      add_attribute_function(created.get(), definition);
    }
    // Not in __all__: the star-import keeps the six functions.
    PyRef type = PyRef::checked(create_panic_exception_type());
    require_status(PyObject_SetAttrString(created.get(), "PanicException", type.get()));
    panic_type = type.release();
    note_main_thread();
    module = PyRef::borrow(created.get()).release();
    return created;
  });
}

} // namespace
} // namespace vexa

PyMODINIT_FUNC PyInit_vexa_stats() { return vexa::init_module(); }
