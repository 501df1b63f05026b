// Converters of the plain arguments: str, unsigned and float numbers, bool, and structures
// (sequences of points, with a copy-free path for C-contiguous numpy arrays).
#include "convert.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace vexa {
namespace {

[[noreturn]] void raise_type_error(const char *message) {
  PyErr_SetString(PyExc_TypeError, message);
  throw PythonError{};
}

// The type's qualified name, as the cast message shows it.
std::string type_name(PyObject *object) {
  PyTypeObject *type = Py_TYPE(object);
#if PY_VERSION_HEX >= 0x030B0000
  PyRef name = PyRef::steal(PyType_GetQualName(type));
#else
  PyRef name =
      PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), "__qualname__"));
#endif
  const char *text = nullptr;
  Py_ssize_t size = 0;
  if (name && PyUnicode_Check(name.get())) {
    text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  }
  if (text == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

[[noreturn]] void raise_cast_error(PyObject *object, const char *target) {
  const std::string name = type_name(object);
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be cast as '%s'", name.c_str(), target);
  throw PythonError{};
}

std::string string_attribute(PyObject *object, const char *attribute) {
  const PyRef value = PyRef::steal(PyObject_GetAttrString(object, attribute));
  const char *text =
      value && PyUnicode_Check(value.get()) ? PyUnicode_AsUTF8(value.get()) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return {};
  }
  return text;
}

// --- Sequences and the numpy fast path -------------------------------------------------------

constexpr const char *STRING_AS_LIST = "a str cannot be extracted as a list";
// A length reported by __len__ is only a hint: a lying object must not reserve gigabytes.
constexpr Py_ssize_t MAX_RESERVE = Py_ssize_t{1} << 20;

using ReadItem = double (*)(const char *);

template <typename T> double read_item(const char *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return static_cast<double>(value);
}

// numpy.bool_ converts to 1.0 for any non-zero byte.
double read_bool(const char *at) { return *at != 0 ? 1.0 : 0.0; }

// Item types whose element-wise float conversion is a plain C++ conversion: the same value the
// sequence path gets from each element's __float__. Native byte order and sizes only.
ReadItem item_reader(const char *format, Py_ssize_t itemsize) {
  if (format == nullptr) {
    format = "B";
  }
  if (*format == '@') {
    ++format;
  }
  if (format[0] == '\0' || format[1] != '\0') {
    return nullptr;
  }
  const auto sized = [itemsize](auto reader, std::size_t size) -> ReadItem {
    return static_cast<std::size_t>(itemsize) == size ? reader : nullptr;
  };
  switch (format[0]) {
  case 'd':
    return sized(read_item<double>, sizeof(double));
  case 'f':
    return sized(read_item<float>, sizeof(float));
  case '?':
    return sized(read_bool, 1);
  case 'b':
    return sized(read_item<signed char>, sizeof(signed char));
  case 'B':
    return sized(read_item<unsigned char>, sizeof(unsigned char));
  case 'h':
    return sized(read_item<short>, sizeof(short));
  case 'H':
    return sized(read_item<unsigned short>, sizeof(unsigned short));
  case 'i':
    return sized(read_item<int>, sizeof(int));
  case 'I':
    return sized(read_item<unsigned int>, sizeof(unsigned int));
  case 'l':
    return sized(read_item<long>, sizeof(long));
  case 'L':
    return sized(read_item<unsigned long>, sizeof(unsigned long));
  case 'q':
    return sized(read_item<long long>, sizeof(long long));
  case 'Q':
    return sized(read_item<unsigned long long>, sizeof(unsigned long long));
  default:
    return nullptr;
  }
}

static_assert(sizeof(Vec3) == 3 * sizeof(double) && std::is_standard_layout_v<Vec3>);

// A C-contiguous real-valued numpy array of a given rank whose last extent is 3. Only exact
// numpy.ndarray qualifies: subclasses (numpy.matrix) and other exporters (memoryview) iterate
// differently from their buffer, and the sequence path's result is the one that counts.
class PointArray {
public:
  PointArray(PyObject *object, int ndim) {
    if (std::strcmp(Py_TYPE(object)->tp_name, "numpy.ndarray") != 0) {
      return;
    }
    if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      return;
    }
    held_ = true;
    read_ = item_reader(view_.format, view_.itemsize);
    if (read_ == nullptr || view_.ndim != ndim || view_.shape[ndim - 1] != 3 ||
        PyBuffer_IsContiguous(&view_, 'C') == 0) {
      read_ = nullptr;
    }
  }
  PointArray(const PointArray &) = delete;
  PointArray &operator=(const PointArray &) = delete;
  ~PointArray() {
    if (held_) {
      PyBuffer_Release(&view_);
    }
  }

  bool usable() const { return read_ != nullptr; }
  Py_ssize_t extent(int axis) const { return view_.shape[axis]; }

  // Appends `count` points starting at point index `first` (in units of 3 items).
  void append(Structure &out, Py_ssize_t first, Py_ssize_t count) const {
    if (count == 0) {
      return; // an empty model: memcpy may not be handed the null data of an empty vector
    }
    const char *at = static_cast<const char *>(view_.buf) + first * 3 * view_.itemsize;
    if (read_ == read_item<double>) {
      // float64 rows of 3 are Vec3's own layout: one copy instead of a call per coordinate.
      const std::size_t size = out.size();
      out.resize(size + static_cast<std::size_t>(count));
      std::memcpy(out.data() + size, at, static_cast<std::size_t>(count) * sizeof(Vec3));
      return;
    }
    const Py_ssize_t step = view_.itemsize;
    for (Py_ssize_t i = 0; i < count; ++i, at += 3 * step) {
      out.push_back({read_(at), read_(at + step), read_(at + 2 * step)});
    }
  }

private:
  Py_buffer view_{};
  bool held_ = false;
  ReadItem read_ = nullptr;
};

// The checks a list parameter makes before it iterates.
void check_list(PyObject *object) {
  if (PyUnicode_Check(object)) {
    raise_type_error(STRING_AS_LIST);
  }
  if (PySequence_Check(object) == 0) {
    raise_cast_error(object, "Sequence");
  }
}

template <typename Item, typename ConvertItem>
std::vector<Item> convert_list(PyObject *object, ConvertItem convert_item) {
  check_list(object);
  std::vector<Item> items;
  const Py_ssize_t length = PySequence_Size(object);
  if (length < 0) {
    PyErr_Clear();
  } else {
    items.reserve(static_cast<std::size_t>(std::min(length, MAX_RESERVE)));
  }
  const PyRef iterator = PyRef::checked(PyObject_GetIter(object));
  while (const PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    items.push_back(convert_item(item.get()));
  }
  if (PyErr_Occurred() != nullptr) {
    throw PythonError{};
  }
  return items;
}

Vec3 convert_point(PyObject *object) {
  if (PySequence_Check(object) == 0) {
    raise_cast_error(object, "Sequence");
  }
  const Py_ssize_t length = require_status(PySequence_Size(object));
  if (length != 3) {
    PyErr_Format(PyExc_ValueError, "expected a sequence of length 3 (got %zd)", length);
    throw PythonError{};
  }
  double xyz[3];
  for (Py_ssize_t k = 0; k < 3; ++k) {
    const PyRef item = PyRef::checked(PySequence_GetItem(object, k));
    xyz[k] = convert_f64(item.get());
  }
  return {xyz[0], xyz[1], xyz[2]};
}

} // namespace

std::string convert_text(PyObject *object) {
  if (!PyUnicode_Check(object)) {
    raise_cast_error(object, "str");
  }
  Py_ssize_t size = 0;
  const char *text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) {
    throw PythonError{};
  }
  return std::string(text, static_cast<std::size_t>(size));
}

std::uint64_t convert_u64(PyObject *object) {
  unsigned long long value = 0;
  if (PyLong_Check(object)) {
    value = PyLong_AsUnsignedLongLong(object);
  } else {
    const PyRef index = PyRef::checked(PyNumber_Index(object));
    value = PyLong_AsUnsignedLongLong(index.get());
  }
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    throw PythonError{};
  }
  return value;
}

double convert_f64(PyObject *object) {
  if (PyFloat_CheckExact(object)) {
    return PyFloat_AS_DOUBLE(object);
  }
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    throw PythonError{};
  }
  return value;
}

bool convert_bool(PyObject *object) {
  if (Py_IS_TYPE(object, &PyBool_Type)) {
    return object == Py_True;
  }
  PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(object));
  const std::string type_module = string_attribute(type, "__module__");
  const std::string name = string_attribute(type, "__name__");
  if (type_module == "numpy" && (name == "bool_" || name == "bool")) {
    PyNumberMethods *number = Py_TYPE(object)->tp_as_number;
    if (number == nullptr || number->nb_bool == nullptr) {
      PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                   type_name(object).c_str());
      throw PythonError{};
    }
    return require_status(number->nb_bool(object)) != 0;
  }
  raise_cast_error(object, "bool");
}

PyObject *convert_borrowed(PyObject *object) { return object; }

Structure convert_structure(PyObject *object) {
  const PointArray array(object, 2);
  if (array.usable()) {
    Structure structure;
    structure.reserve(static_cast<std::size_t>(array.extent(0)));
    array.append(structure, 0, array.extent(0));
    return structure;
  }
  return convert_list<Vec3>(object, convert_point);
}

GroundTruth convert_ground_truth(PyObject *object) {
  const PointArray array(object, 3);
  if (array.usable()) {
    const Py_ssize_t models = array.extent(0);
    const Py_ssize_t length = array.extent(1);
    GroundTruth truth(static_cast<std::size_t>(models));
    for (Py_ssize_t i = 0; i < models; ++i) {
      Structure &model = truth[static_cast<std::size_t>(i)];
      model.reserve(static_cast<std::size_t>(length));
      array.append(model, i * length, length);
    }
    return truth;
  }
  return convert_list<Structure>(object, convert_structure);
}

} // namespace vexa
