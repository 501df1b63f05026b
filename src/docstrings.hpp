// The module functions' docstrings: the text signature first, then one ":param"/":type" pair
// per parameter, the same text wherever the parameter appears. Their words, typos included, are
// kept as they are because callers compare them word for word.
#pragma once

namespace vexa {

// The docstrings keep the layout of the text they build.
// clang-format off

#define VEXA_PARAM(name, description, type)                                                       \
  ":param " name ": " description "\n:type " name ": " type "\n\n"

#define VEXA_SOL                                                                                   \
  VEXA_PARAM("sol", "A 3D structure (list of 3D vectors).", "list of floats of shape (n, 3)")
// The `gt` entry that RMSD_DOC uses; it describes `gt` only as a list of structures, while
// VEXA_GT, used by the other docstrings, opens with a sentence naming it the ground truth.
#define VEXA_GT_RMSD                                                                               \
  VEXA_PARAM("gt", "A list of 3D strctures (list of lists of 3D vectors).",                      \
             "list of floats of shape (k,n,3)")
#define VEXA_GT                                                                                    \
  VEXA_PARAM("gt", "The groudn truth. A list of 3D strctures (list of lists of 3D vectors).",    \
             "list of floats of shape (k,n,3)")
// Single-line entries such as this one still end with the blank line that VEXA_PARAM appends, so
// consecutive entries stay separated in the joined text.
#define VEXA_SEQ VEXA_PARAM("seq", "The sequence of the protein.", "str")
// The `cost` entry lists three accepted forms, a pair of strings, nested dictionaries, or a
// callable taking the sequence and coordinates and returning a float, and the same text appears in
// every docstring that takes `cost`.
#define VEXA_COST                                                                                  \
  VEXA_PARAM("cost",                                                                               \
             "The cost function to be calculated. Can be a string tuple containing lua code and "  \
             "lua function name, a list of weight or an arbitrary python function.",              \
             "(str, str) | dict(dict(str)) | fun(seq : str, coordinates : list(list(f64))) -> "    \
             "f64")
#define VEXA_LEN VEXA_PARAM("len", "The length of the structures.", "int")
// Shared by the analysis docstrings and SAMPLE_SOLUTIONS_DOC, whose signatures all give
// sample_size a default of 10000.
#define VEXA_SAMPLE_SIZE                                                                           \
  VEXA_PARAM("sample_size", "The number of structures. Ignored if method=\"iterate\".",          \
             "int, default: 10000")
#define VEXA_METHOD VEXA_PARAM("method", "The sampling method.", "str, default: \"pivot\"")
// The default is a macro argument because it differs between callers: VEXA_ANALYSIS_PARAMS passes
// "100" and SAMPLE_SOLUTIONS_DOC passes "10", matching each signature line; the rest of the text
// is identical.
#define VEXA_THERMALIZATION(fallback)                                                              \
  VEXA_PARAM("thermalization_factor",                                                              \
             "The thermalization factor of the pivot algorithm. Ignored for methods other than "   \
             "\"pivot\".",                                                                         \
             "int, default: " fallback)
#define VEXA_AUTOCORRELATION                                                                       \
  VEXA_PARAM("autocorrelation_factor",                                                             \
             "The autocorrelation factor of the pivot algorithm. Ignored for methods other than "  \
             "\"pivot\".",                                                                         \
             "int, default: 10")
#define VEXA_LATTICE                                                                               \
  VEXA_PARAM("lattice", "The 3D lattice used to sample structures.",                             \
             "str, default: \"tetrahedral\"")
#define VEXA_ARC_LENGTH                                                                            \
  VEXA_PARAM("arc_length", "The length of the lattice's arcs.", "float, default: 3.8")
#define VEXA_KMIN                                                                                  \
  VEXA_PARAM("kmin",                                                                               \
             "The minimum sequence distance for interactions. Ignored of cost isn't a "            \
             "dictionnary of energy coefficients.",                                                \
             "int, default: 1")
#define VEXA_DMAX                                                                                  \
  VEXA_PARAM("dmax",                                                                               \
             "The maximum euclidian distance for interactions. Ignored of cost isn't a "           \
             "dictionnary of energy coefficients.",                                                \
             "float, default: 7.8")
#define VEXA_PBAR VEXA_PARAM("pbar", "If true, show a progress bar.", "bool, default: false")

// Used twice in RMSD_DOC, once after ":return:" and once as a sentence in the body, so both places
// always read the same.
#define VEXA_RMSD_RETURN                                                                           \
  "This function returns the the minimum rmsd between `sol` and each of the structures in `gt`."
// The return type shared by MINIMIZE_COST_DOC and MINIMIZE_RMSD_DOC; it carries the warning that
// both calls enumerate every feasible walk.
#define VEXA_WALK_RTYPE                                                                            \
  "list of floats of shape (len,3). **DO NOT RUN THIS FOR LARGE SEQUENCES AS IT ENUMERATES ALL "   \
  "FEASIBLE SOLUTIONS WHICH GROW EXPONENTIALLY WITH THE SEQUENCE LENGTH !!!**"

// The first line, "name(...)", followed by a line holding "--" and a blank line, is the form
// CPython reads as a function's text signature and removes from the visible docstring. Only the
// name changes between correlation and stats.
#define VEXA_ANALYSIS_SIGNATURE(name)                                                              \
  name "(seq, gt, cost, sample_size=10000, method=None, thermalization_factor=100, "               \
       "autocorrelation_factor=10, lattice=\"tetrahedral\", arc_length=3.8, kmin=1, dmax=7.8, "    \
       "pbar=False)\n--\n\n"
// The parameter entries follow the order of the arguments in VEXA_ANALYSIS_SIGNATURE, with
// thermalization defaulting to "100" as that signature states.
#define VEXA_ANALYSIS_PARAMS                                                                       \
  VEXA_SEQ VEXA_GT VEXA_COST VEXA_SAMPLE_SIZE VEXA_METHOD VEXA_THERMALIZATION("100")               \
      VEXA_AUTOCORRELATION VEXA_LATTICE VEXA_ARC_LENGTH VEXA_KMIN VEXA_DMAX VEXA_PBAR

// Built from its own signature line, free text, the two parameter entries and a return section,
// with VEXA_RMSD_RETURN repeated after ":rtype:".
constexpr const char RMSD_DOC[] =
    "rmsd(sol, gt)\n--\n\n"
    "A function that calculates the rmsd. This is how the rmsd is calculated when the "
    "correlation or other statistics are computed.\n\n"
    "The idea is to get the rmsd between a given structure and a list of structures (usually the "
    "models obtained from wetlabs experiments).\n\n" VEXA_SOL VEXA_GT_RMSD
    ":return: " VEXA_RMSD_RETURN "\n"
    ":rtype: float\n\n" VEXA_RMSD_RETURN "\n"
    "This function uses the kabsh algorithm to align the structures.\n"
    "This function panic if two structures do not have the same length.";

// The signature line is written out here rather than built from a macro, and its
// thermalization_factor=10 matches the "10" passed to VEXA_THERMALIZATION below. The rtype text
// ties k to sample_size except for the "iterate" method.
constexpr const char SAMPLE_SOLUTIONS_DOC[] =
    "sample_solutions(len, sample_size=10000, method=\"pivot\", thermalization_factor=10, "
    "autocorrelation_factor=10, lattice=\"tetrahedral\", arc_length=3.8, pbar=False)\n--\n\n"
    "This function generates and returns a list of 3D self avoinding walk on a given lattice.\n\n"
    VEXA_LEN VEXA_SAMPLE_SIZE VEXA_METHOD VEXA_THERMALIZATION("10") VEXA_AUTOCORRELATION
        VEXA_LATTICE VEXA_ARC_LENGTH VEXA_PBAR
    ":return: A list of 3D self avoiding walk on the lattice.\n"
    ":rtype: list of floats of shape (k,len,3). If the method is not \"iterate\", then "
    "k=sample_size.";

// Same signature and parameters as STATS_DOC; only the description and the return section differ.
constexpr const char CORRELATION_DOC[] =
    VEXA_ANALYSIS_SIGNATURE("correlation")
    "This function calculate the correlation factor for a cost function on a VEXA instance.\n\n"
    VEXA_ANALYSIS_PARAMS
    ":return: The correlation coefficient of function \"cost\" for the protein.\n"
    ":rtype: float between -1 and 1";

// The return section spells out the nested tuple layout: a correlation, three cost statistics,
// three rmsd statistics and two cost-rmsd values.
constexpr const char STATS_DOC[] =
    VEXA_ANALYSIS_SIGNATURE("stats")
    "This function calculate several stats for a cost function on a VEXA instance.\n\n"
    VEXA_ANALYSIS_PARAMS
    ":return: (correlation, (min_cost, avg_cost, max_cost), (min_rmsd, avg_rmsd, max_rmsd), "
    "(min_cost_rmsd, max_cost_rmsd))\n"
    ":rtype: (float, (float, float, float), (float, float, float), (float, float))";

// Takes kmin and dmax but no sampling parameters, and ends with the shared exhaustive-search
// return type.
constexpr const char MINIMIZE_COST_DOC[] =
    "minimize_cost(seq, cost, lattice=\"tetrahedral\", arc_length=3.8, kmin=1, dmax=7.8, "
    "pbar=False)\n--\n\n"
    "This function calculates the structure with minimum cost on a given lattice.\n\n"
    VEXA_SEQ VEXA_COST VEXA_LATTICE VEXA_ARC_LENGTH VEXA_KMIN VEXA_DMAX VEXA_PBAR
    ":return: A 3D self avoiding walk on the lattice.\n"
    ":rtype: " VEXA_WALK_RTYPE;

// Takes neither a sequence nor a cost, so its parameter list is VEXA_GT followed by the lattice
// entries and pbar.
constexpr const char MINIMIZE_RMSD_DOC[] =
    "minimize_rmsd(gt, lattice=\"tetrahedral\", arc_length=3.8, pbar=False)\n--\n\n"
    "This function calculates the structure with minimum rmsd aginst ground truth on a given "
    "lattice.\n\n" VEXA_GT VEXA_LATTICE VEXA_ARC_LENGTH VEXA_PBAR
    ":return: A 3D self avoiding walk on the lattice.\n"
    ":rtype: " VEXA_WALK_RTYPE;

// The "/" in the signature marks `n` as positional-only in the text signature. The parameter lines
// are written out directly instead of through VEXA_PARAM.
constexpr const char SET_NUM_THREADS_DOC[] =
    "set_num_threads(n, /)\n--\n\n"
    "Sets the number of threads the long calls of this process use, the calling one included.\n\n"
    ":param n: The number of threads; 1 keeps every call on the calling thread.\n"
    ":type n: int between 1 and 1024";

// Documents the default thread count as the size of the process's CPU affinity set until
// set_num_threads overrides it.
constexpr const char GET_NUM_THREADS_DOC[] =
    "get_num_threads()\n--\n\n"
    "The number of threads the long calls of this process use: the number of CPUs this "
    "process may run on (its affinity mask) until set_num_threads chooses another.\n\n"
    ":rtype: int";

// clang-format on

} // namespace vexa
