// Inside the kit: roots of polynomials through the eigenvalues of their companion matrices.
#pragma once

#include <complex>
#include <vector>

namespace geomkit::detail {

// Every complex root of c[0] + c[1] z + ... + c[n] z^n, after dropping leading coefficients below
// `relativeZero` times the largest magnitude and trailing exact zeros (roots at 0, reported once
// each). Empty for a polynomial that is constant after trimming.
std::vector<std::complex<double>> ComplexRoots(std::vector<std::complex<double>> c, double relativeZero = 1e-13);

}  // namespace geomkit::detail
