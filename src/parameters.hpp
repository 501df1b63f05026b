// The module functions' arguments: for each function the typed struct its driver takes and
// the parameter table (name, converter, default) that binds a call into it.
#pragma once

#include "args.hpp"
#include "convert.hpp"
#include "option_words.hpp"
#include "py_ref.hpp"
#include "rmsd.hpp"
#include "walk.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace vexa {

// Both members are required by RMSD_PARAMS, so neither keeps a default.
struct RmsdArgs {
  Structure sol;
  GroundTruth gt;
};

// The member initialisers are not the call defaults; SAMPLE_PARAMS supplies those.
struct SampleArgs {
  std::uint64_t len = 0;
  std::uint64_t sample_size = 0;
  // This field is kept as a word, quoted form included, so resolve_method can name it in its "not
  // recognized" message.
  OptionWord method;
  std::uint64_t thermalization_factor = 0;
  std::uint64_t autocorrelation_factor = 0;
  OptionWord lattice;
  double arc_length = 0.0;
  bool pbar = false;
};

// correlation and stats
struct AnalysisArgs {
  std::string seq;
  GroundTruth gt;
  PyObject *cost = nullptr; // borrowed for the call
  std::uint64_t sample_size = 0;
  // The field is optional so that absence stays distinct from any word; it defaults to nullopt,
  // and an explicit None converts to the same.
  std::optional<OptionWord> method;
  std::uint64_t thermalization_factor = 0;
  std::uint64_t autocorrelation_factor = 0;
  OptionWord lattice;
  double arc_length = 0.0;
  std::uint64_t kmin = 0;
  double dmax = 0.0;
  bool pbar = false;
};

// This struct matches AnalysisArgs without gt or the sampling options, and MINIMIZE_COST_PARAMS
// gives it the same lattice, arc_length, kmin and dmax defaults.
struct MinimizeCostArgs {
  std::string seq;
  PyObject *cost = nullptr; // borrowed for the call
  OptionWord lattice;
  double arc_length = 0.0;
  std::uint64_t kmin = 0;
  double dmax = 0.0;
  bool pbar = false;
};

struct MinimizeRmsdArgs {
  GroundTruth gt;
  OptionWord lattice;
  double arc_length = 0.0;
  bool pbar = false;
};

// These defaults are shared: ARC_LENGTH by all four tables with arc_length, SAMPLE_SIZE by
// SAMPLE_PARAMS and ANALYSIS_PARAMS, and KMIN and DMAX by ANALYSIS_PARAMS and
// MINIMIZE_COST_PARAMS.
constexpr double ARC_LENGTH = 3.8;
constexpr double DMAX = 7.8;
constexpr std::uint64_t SAMPLE_SIZE = 10000;
constexpr std::uint64_t KMIN = 1;

// Each entry gives the keyword, the member it fills and the converter; defaulted entries add the
// value used when the keyword is absent.
const auto RMSD_PARAMS = std::tuple{
    required("sol", &RmsdArgs::sol, convert_structure),
    required("gt", &RmsdArgs::gt, convert_ground_truth),
};

// The factors are spelled std::uint64_t{10} so the default has the member's type, not int. The
// thermalization default here is 10, against 100 in ANALYSIS_PARAMS.
const auto SAMPLE_PARAMS = std::tuple{
    required("len", &SampleArgs::len, convert_u64),
    defaulted("sample_size", &SampleArgs::sample_size, convert_u64, SAMPLE_SIZE),
    defaulted("method", &SampleArgs::method, convert_word, "pivot"),
    defaulted("thermalization_factor", &SampleArgs::thermalization_factor, convert_u64,
              std::uint64_t{10}),
    defaulted("autocorrelation_factor", &SampleArgs::autocorrelation_factor, convert_u64,
              std::uint64_t{10}),
    defaulted("lattice", &SampleArgs::lattice, convert_word, "tetrahedral"),
    defaulted("arc_length", &SampleArgs::arc_length, convert_f64, ARC_LENGTH),
    defaulted("pbar", &SampleArgs::pbar, convert_bool, false),
};

// The method uses convert_optional_word with a nullopt default, so a caller omitting it and one
// passing None bind the same. The thermalization default is 100, tenfold the sample table's.
const auto ANALYSIS_PARAMS = std::tuple{
    required("seq", &AnalysisArgs::seq, convert_text),
    required("gt", &AnalysisArgs::gt, convert_ground_truth),
    required("cost", &AnalysisArgs::cost, convert_borrowed),
    defaulted("sample_size", &AnalysisArgs::sample_size, convert_u64, SAMPLE_SIZE),
    defaulted("method", &AnalysisArgs::method, convert_optional_word, std::nullopt),
    defaulted("thermalization_factor", &AnalysisArgs::thermalization_factor, convert_u64,
              std::uint64_t{100}),
    defaulted("autocorrelation_factor", &AnalysisArgs::autocorrelation_factor, convert_u64,
              std::uint64_t{10}),
    defaulted("lattice", &AnalysisArgs::lattice, convert_word, "tetrahedral"),
    defaulted("arc_length", &AnalysisArgs::arc_length, convert_f64, ARC_LENGTH),
    defaulted("kmin", &AnalysisArgs::kmin, convert_u64, KMIN),
    defaulted("dmax", &AnalysisArgs::dmax, convert_f64, DMAX),
    defaulted("pbar", &AnalysisArgs::pbar, convert_bool, false),
};

// The cost is borrowed like in ANALYSIS_PARAMS, with no sampling parameters.
const auto MINIMIZE_COST_PARAMS = std::tuple{
    required("seq", &MinimizeCostArgs::seq, convert_text),
    required("cost", &MinimizeCostArgs::cost, convert_borrowed),
    defaulted("lattice", &MinimizeCostArgs::lattice, convert_word, "tetrahedral"),
    defaulted("arc_length", &MinimizeCostArgs::arc_length, convert_f64, ARC_LENGTH),
    defaulted("kmin", &MinimizeCostArgs::kmin, convert_u64, KMIN),
    defaulted("dmax", &MinimizeCostArgs::dmax, convert_f64, DMAX),
    defaulted("pbar", &MinimizeCostArgs::pbar, convert_bool, false),
};

// There is no seq or cost here; only the ground truth is required.
const auto MINIMIZE_RMSD_PARAMS = std::tuple{
    required("gt", &MinimizeRmsdArgs::gt, convert_ground_truth),
    defaulted("lattice", &MinimizeRmsdArgs::lattice, convert_word, "tetrahedral"),
    defaulted("arc_length", &MinimizeRmsdArgs::arc_length, convert_f64, ARC_LENGTH),
    defaulted("pbar", &MinimizeRmsdArgs::pbar, convert_bool, false),
};

} // namespace vexa
