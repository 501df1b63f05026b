"""Costs that misbehave: Lua code that raises odd values, yields, recurses without end or
allocates a lot, and Python callables that raise BaseException subclasses, re-enter the module or
mutate what they receive. Each call ends with the stop's message or the right result, and the
module keeps working afterwards."""

import os
import subprocess
import sys
import textwrap

import pytest

import vexa_stats

# Three residues on the cubic lattice: 30 walks, all evaluated under "enumerate".
SEQ = "ACD"
MODEL = [[0.0, 0.0, 0.0], [3.8, 0.0, 0.0], [3.8, 3.8, 0.0]]
GT = [MODEL]
ENUMERATE = dict(method="enumerate", lattice="cubic")

LUA_FAILED = "Lua function did not return a floating number !: "
PYTHON_FAILED = "Python function failed to run !: "


def lua(body):
    return ("f", "function f(seq, c)\n" + body + "\nend")


def far_end(seq, coordinates):
    """A cost with a spread of values: the x of the last residue."""
    return coordinates[-1][0]


def panic(function, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        function(*args, **kwargs)
    assert type(info.value).__name__ == "PanicException", repr(info.value)
    return str(info.value)


@pytest.fixture(scope="module")
def reference():
    """stats of far_end over the 30 cubic walks, the value every well-behaved cost here must
    reproduce."""
    return vexa_stats.stats(SEQ, GT, far_end, **ENUMERATE)


def assert_still_usable(reference):
    assert vexa_stats.stats(SEQ, GT, far_end, **ENUMERATE) == reference


# --- Lua ---------------------------------------------------------------------------------------

LUA_STOPS = [
    ("error-table", "error({})", ["table"]),
    ("error-nil", "error(nil)", ["nil"]),
    (
        "error-tostring-raises",
        'error(setmetatable({}, {__tostring = function() error("inner") end}))',
        [],
    ),
    ("error-number", "error(12.5)", ["12.5"]),
    ("yield-top-level", "coroutine.yield()", ["attempt to yield across C-call boundary"]),
    ("yield-many-values", "coroutine.yield(1, 2, 3)", ["attempt to yield"]),
    ("lua-recursion", "local function r(n) return r(n + 1) + 1 end return r(1)",
     ["stack overflow"]),
    (
        "index-recursion",
        "local t = setmetatable({}, {__index = function(t, k) return t[k + 1] end}) return t[1]",
        ["stack overflow"],
    ),
    (
        "sort-recursion",
        "local function r(a, b) table.sort({3, 2, 1}, r) return a < b end "
        "table.sort({3, 2, 1}, r) return 1",
        ["overflow"],
    ),
    ("returns-coroutine", "return coroutine.create(function() end)", ["got thread"]),
]


@pytest.mark.parametrize("body, fragments", [c[1:] for c in LUA_STOPS],
                         ids=[c[0] for c in LUA_STOPS])
def test_lua_cost_failures_stop_and_leave_the_module_usable(body, fragments, reference):
    message = panic(vexa_stats.stats, SEQ, GT, lua(body), **ENUMERATE)
    assert message.startswith(LUA_FAILED), message
    for fragment in fragments:
        assert fragment in message, message
    assert_still_usable(reference)


# Recursion through library functions that call Lua from C can run the thread's C stack out and
# kill the interpreter; each case runs in a child so that a regression fails one test.
C_STACK = [
    ("gsub", 'local function r() return string.gsub("a", "a", r) end return r()'),
    ("gsub-table-index",
     "local mt = {} mt.__index = function(t, k) "
     'return string.gsub("a", "a", function() return t[k] end) end '
     "return setmetatable({}, mt).x"),
    ("coroutine-wrap", "local function r() return coroutine.wrap(r)() end return r()"),
    ("coroutine-resume",
     "local function r() local ok, e = coroutine.resume(coroutine.create(r)) "
     "if not ok then error(e, 0) end end return r()"),
    ("print-tostring",
     "local mt = {} mt.__tostring = function(t) print(t) return 'x' end "
     "print(setmetatable({}, mt)) return 1"),
    ("require-preload",
     "setmetatable(package.preload, {__index = function(_, name) "
     "return function() return require(name .. 'x') end end}) return require('m')"),
]

CHILD = textwrap.dedent(
    """
    import sys
    import threading
    import vexa_stats
    cost = ("f", "function f(seq, c)\\n" + sys.argv[1] + "\\nend")

    def attempts():
        for attempt in range(2):  # the second shows the module still works
            try:
                vexa_stats.correlation("ACD", [[[0, 0, 0], [3.8, 0, 0], [3.8, 3.8, 0]]], cost,
                                       sample_size=1, method="dimerize")
                print("returned")
            except BaseException as error:
                print(type(error).__name__, str(error).split(chr(10))[0])
        print(vexa_stats.rmsd([[0, 0, 0]], [[[1, 2, 3]]]))

    if sys.argv[2] == "main":
        attempts()
    else:  # a thread with a stack of its own, smaller than the main thread's
        threading.stack_size(int(sys.argv[2]))
        thread = threading.Thread(target=attempts)
        thread.start()
        thread.join()
    """
)


@pytest.mark.parametrize("stack", ["main", str(1 << 20)], ids=["main-thread", "1MiB-thread"])
@pytest.mark.parametrize("body", [c[1] for c in C_STACK], ids=[c[0] for c in C_STACK])
def test_recursion_through_library_callbacks_stops_before_the_c_stack_runs_out(body, stack):
    child = subprocess.run([sys.executable, "-c", CHILD, body, stack], capture_output=True,
                           text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    lines = child.stdout.splitlines()
    assert len(lines) == 3, child.stdout
    for line in lines[:2]:
        assert line.startswith("PanicException " + LUA_FAILED), line
        assert "overflow" in line, line
    assert lines[2] == "0.0"


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


# 4 strings of 32 MiB held in Lua globals or locals: the state must be closed on both paths.
BIG = "local t = {} for i = 1, 4 do t[i] = string.rep(tostring(i), 2^25) end "


@pytest.mark.parametrize(
    "body, expected",
    [
        (BIG + "kept = t return #t", 4.0),
        (BIG + "kept = t error('late')", None),
    ],
    ids=["returns", "raises"],
)
def test_lua_cost_that_allocates_a_lot_releases_it(body, expected):
    before = resident_bytes()
    # One evaluation: a sample of one walk, whose statistics are its cost.
    arguments = ("AC", [[[0, 0, 0], [3.8, 0, 0]]], lua(body))
    if expected is None:
        message = panic(vexa_stats.stats, *arguments, sample_size=1, method="dimerize")
        assert message.startswith(LUA_FAILED) and "late" in message, message
    else:
        summary = vexa_stats.stats(*arguments, sample_size=1, method="dimerize")
        assert summary[1] == (expected, expected, expected)
    assert resident_bytes() - before < 64 * 2**20


# --- Python ------------------------------------------------------------------------------------


class Raising:
    def __init__(self, error):
        self.error = error

    def __call__(self, seq, coordinates):
        raise self.error


@pytest.mark.parametrize(
    "error, shown",
    [
        (KeyboardInterrupt(), "KeyboardInterrupt"),
        (SystemExit(3), "SystemExit"),
        (GeneratorExit(), "GeneratorExit"),
        (MemoryError(), "MemoryError"),
        (RecursionError("deep"), "RecursionError('deep')"),
    ],
    ids=["keyboard-interrupt", "system-exit", "generator-exit", "memory-error", "recursion"],
)
def test_python_cost_raising_base_exceptions_stops(error, shown, reference):
    message = panic(vexa_stats.stats, SEQ, GT, Raising(error), **ENUMERATE)
    assert message.startswith(PYTHON_FAILED + shown), message
    assert_still_usable(reference)


def test_python_cost_interrupted_by_a_signal_stops(reference):
    import signal

    def interrupted(seq, coordinates):
        os.kill(os.getpid(), signal.SIGINT)
        return 0.0  # the handler raises before this line ends

    message = panic(vexa_stats.stats, SEQ, GT, interrupted, **ENUMERATE)
    assert message.startswith(PYTHON_FAILED + "KeyboardInterrupt"), message
    assert_still_usable(reference)


def test_python_cost_whose_inner_call_stops_reports_the_inner_panic(reference):
    def inner_stop(seq, coordinates):
        return vexa_stats.rmsd(coordinates, [])

    message = panic(vexa_stats.stats, SEQ, GT, inner_stop, **ENUMERATE)
    assert message.startswith(PYTHON_FAILED + "PanicException"), message
    assert "The ground truth must have at least one model !" in message
    assert_still_usable(reference)


def reentrant_costs():
    """Costs that give far_end's value, each after calling back into the module."""

    def via_rmsd(seq, coordinates):
        assert vexa_stats.rmsd(coordinates, [coordinates]) < 1e-9
        return far_end(seq, coordinates)

    def via_nested_stats(seq, coordinates):
        inner = vexa_stats.stats(seq, [coordinates], far_end, **ENUMERATE)
        assert inner[2][0] < 1e-9  # the walk itself is among the 30
        return far_end(seq, coordinates)

    def via_lua_and_bar(seq, coordinates):
        value = vexa_stats.minimize_cost(seq, lua("return c[#c][1]"), lattice="cubic", pbar=True)
        assert len(value) == len(seq)
        return far_end(seq, coordinates)

    def via_failing_call(seq, coordinates):
        try:
            vexa_stats.sample_solutions(3, lattice="nope")
        except BaseException as error:
            assert type(error).__name__ == "PanicException"
        return far_end(seq, coordinates)

    return [via_rmsd, via_nested_stats, via_lua_and_bar, via_failing_call]


@pytest.mark.parametrize("cost", reentrant_costs(), ids=lambda cost: cost.__name__)
def test_python_cost_that_reenters_the_module_gets_the_right_result(cost, reference):
    assert vexa_stats.stats(SEQ, GT, cost, **ENUMERATE) == reference


def mutating_costs():
    def clears(seq, coordinates):
        value = far_end(seq, coordinates)
        coordinates.clear()
        return value

    def scribbles(seq, coordinates):
        value = far_end(seq, coordinates)
        for point in coordinates:
            point[:] = ["x"] * 5
        coordinates.append(coordinates)  # a cycle, for the collector to break
        return value

    def keeps(seq, coordinates, kept=[]):  # noqa: B006 - keeps every list on purpose
        kept.append(coordinates)
        if len(kept) > 1:
            assert kept[-1] is not kept[-2] and kept[-2][0] is not kept[-1][0]
            kept[-2][-1][0] = 1e300  # a list the module handed out earlier
        return far_end(seq, coordinates)

    def empties_ground_truth(seq, coordinates):
        GT_COPY.clear()
        return far_end(seq, coordinates)

    return [clears, scribbles, keeps, empties_ground_truth]


GT_COPY = []


@pytest.mark.parametrize("cost", mutating_costs(), ids=lambda cost: cost.__name__)
def test_python_cost_that_mutates_what_it_receives_changes_nothing(cost, reference):
    GT_COPY[:] = [list(map(list, MODEL))]
    assert vexa_stats.stats(SEQ, GT_COPY, cost, **ENUMERATE) == reference


def test_contact_table_emptied_while_it_is_read_does_not_crash():
    table = {}

    class Emptying:
        """An energy whose conversion empties the table being read."""

        def __float__(self):
            for row in list(table.values()):
                row.clear()
            table.clear()
            return 1.0

    letters = "ACD"
    table.update({a: {b: Emptying() if a == b == "A" else 1.0 for b in letters}
                  for a in letters})
    # Whatever part of the table was read before it emptied: a result from the pairs read, or a
    # stop naming the first missing letter or pair.
    try:
        result = vexa_stats.stats(SEQ, GT, table, **ENUMERATE)
    except BaseException as error:
        assert type(error).__name__ == "PanicException", repr(error)
        assert str(error).startswith(("Contact energies for amino acid ",
                                      "Contact energy for amino acid's pair ")), str(error)
    else:
        assert result[1][0] <= result[1][2]


# --- Messages that carry the caller's bytes -----------------------------------------------------

BYTES_CHILD = textwrap.dedent(
    """
    import sys
    import vexa_stats
    try:
        vexa_stats.correlation("A", [[[0, 0, 0]]], ("f", sys.argv[1]), 1, "dimerize")
    except BaseException as error:
        print(ascii(str(error).split(chr(10))[:2]))
    print(vexa_stats.rmsd([[0, 0, 0]], [[[1, 2, 3]]]))
    """
)


@pytest.mark.parametrize(
    "code, expected",
    [
        ('error("bad \\255 byte")', "runtime error: src/cost:39:1: bad \ufffd byte"),
        ('function f() error("\\192\\128", 0) end', LUA_FAILED + "\ufffd\ufffd"),
        ('function f() error(setmetatable({}, {__tostring = function() return "\\255" end}))'
         " end", LUA_FAILED + "\ufffd"),
    ],
    ids=["error-while-run", "error-while-evaluated", "error-object-tostring"],
)
def test_lua_messages_with_bytes_that_are_not_utf8(code, expected):
    # Such a message once aborted the interpreter ("uncaught panic at ffi boundary").
    child = subprocess.run([sys.executable, "-c", BYTES_CHILD, code], capture_output=True,
                           text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    first_lines, rmsd = child.stdout.splitlines()
    assert ascii(expected)[1:-1] in first_lines, first_lines
    assert rmsd == "0.0"


@pytest.mark.parametrize(
    "seq, cost, message",
    [
        ("A", "\0", "Cannot recognize \0 !"),
        ("\0A", {"A": {"A": 1.0}}, "Contact energies for amino acid \0 could not be found !"),
        ("A\0", {"A": {"A": 1.0}},
         "Contact energy for amino acid's pair A-\0 could not be found !"),
    ],
    ids=["str", "letter", "pair"],
)
def test_stop_messages_keep_nul_characters(seq, cost, message):
    assert panic(vexa_stats.correlation, seq, [[[0, 0, 0]] * len(seq)], cost) == message
