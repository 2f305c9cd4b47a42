// How a call's arguments reach the parameters of the method it runs, shared by the
// client's plan generation tests and the development server's tests so both sides
// keep to one convention. Header-only.
//
// A method's stored plan is the request its body compiles to. Each parameter is a
// constant register of that request (a NULL typed after the declaration); its 64-byte
// value image carries the parameter's position, 1 for the first, in the image's last
// word (offset 60, in the request's byte order), which is 0 for every other constant.
// A call node's argument table lists the result register first and then one register
// per argument: the server copies argument k (table entry k, k >= 1) into the callee's
// register whose image carries position k, in a fresh register file, runs the body and
// copies the callee's register 0 (what RETURN leaves there) into the result register.
#ifndef KVTEST_METHOD_CALL_VECTORS_H
#define KVTEST_METHOD_CALL_VECTORS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// Offset, inside a constant's 64-byte value image, of the parameter position word.
constexpr uint32_t kParameterWordOffset = 60;
// Most arguments one call passes (the argument table adds the result register).
constexpr uint32_t kMaxCallArguments = 127;

// One case: the callee's parameters (their registers in the callee's request and the
// positions their images carry), the caller's argument values in order, and the value
// each parameter register must hold once the arguments are bound (-1: the call is
// refused as a damaged plan).
struct MethodCallVector {
  std::string name;
  std::vector<uint32_t> parameter_registers;  // callee registers, in declaration order
  std::vector<uint32_t> parameter_positions;  // the word each one's image carries
  std::vector<int64_t> arguments;             // integers passed, in call order
  std::vector<int64_t> bound;                 // per parameter register; empty when refused
};

inline std::vector<MethodCallVector> MethodCallVectors() {
  return {
      {"one parameter", {1}, {1}, {21}, {21}},
      {"positions, not registers, give the order", {7, 3, 5}, {1, 2, 3}, {10, 20, 30}, {10, 20, 30}},
      {"registers declared out of order", {2, 4}, {2, 1}, {8, 9}, {9, 8}},
      {"no parameters", {}, {}, {}, {}},
      {"an argument without its parameter", {1}, {1}, {1, 2}, {}},
      {"a parameter without its argument", {1, 2}, {1, 2}, {5}, {}},
      {"two parameters at one position", {1, 2}, {1, 1}, {5, 6}, {}},
  };
}

}  // namespace kvtest

#endif
