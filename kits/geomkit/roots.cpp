/*
 * Finds polynomial roots as the eigenvalues of a companion matrix and filters them down to the
 * real ones. RealPolynomialRoots widens its coefficients to complex and hands them to
 * ComplexRoots, which trims both ends and solves what remains. Roots that are nearly real are then
 * polished by Newton steps on the caller's own coefficients, including any leading ones that
 * ComplexRoots dropped.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <Eigen/Eigenvalues>

#include "kits/geomkit/geomkit.h"
#include "kits/geomkit/polynomial.h"

namespace geomkit {

namespace detail {

std::vector<std::complex<double>> ComplexRoots(std::vector<std::complex<double>> c, double relativeZero) {
    std::vector<std::complex<double>> roots;
    double largest = 0;
    for (const auto& v : c) largest = std::max(largest, std::abs(v));
    if (!(largest > 0) || !std::isfinite(largest)) return roots;
    while (!c.empty() && std::abs(c.back()) <= relativeZero * largest) c.pop_back();
    size_t zeros = 0;
    while (zeros < c.size() && c[zeros] == 0.0) ++zeros;
    for (size_t i = 0; i < zeros; ++i) roots.emplace_back(0.0, 0.0);
    // Dividing out z^zeros leaves a nonzero constant term; the trimming above left a nonzero
    // leading coefficient to divide by.
    c.erase(c.begin(), c.begin() + std::ptrdiff_t(zeros));
    if (c.size() < 2) return roots;
    const size_t n = c.size() - 1;
    if (n == 1) {
        roots.push_back(-c[0] / c[1]);
        return roots;
    }
    // Companion matrix of the monic polynomial: its eigenvalues are the roots.
    Eigen::MatrixXcd companion = Eigen::MatrixXcd::Zero(Eigen::Index(n), Eigen::Index(n));
    for (size_t i = 1; i < n; ++i) companion(Eigen::Index(i), Eigen::Index(i - 1)) = 1.0;
    // For 2 - 3z + z^2 the last column is (-2, 3), and the matrix [[0, -2], [1, 3]] has
    // eigenvalues 1 and 2.
    for (size_t i = 0; i < n; ++i) companion(Eigen::Index(i), Eigen::Index(n - 1)) = -c[i] / c[n];
    Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver(companion, false);
    if (solver.info() != Eigen::Success) return roots;
    for (Eigen::Index i = 0; i < solver.eigenvalues().size(); ++i) roots.push_back(solver.eigenvalues()[i]);
    return roots;
}

}  // namespace detail

// c holds n + 1 coefficients, constant term first; roots needs room for n values.
size_t RealPolynomialRoots(const double* c, size_t n, double* roots, double imaginaryTolerance) {
    std::vector<std::complex<double>> coefficients(c, c + n + 1);
    size_t found = 0;
    for (const std::complex<double>& z : detail::ComplexRoots(std::move(coefficients))) {
        if (std::fabs(z.imag()) > imaginaryTolerance * (1.0 + std::abs(z))) continue;
        // Newton steps on the real polynomial polish what the eigenvalues left.
        double x = z.real();
        auto eval = [&](double at, double& derivative) {
            double p = 0;
            derivative = 0;
            // Horner's scheme: the derivative is updated first because it needs p from before this
            // coefficient.
            for (size_t k = n + 1; k-- > 0;) {
                derivative = derivative * at + p;
                p = p * at + c[k];
            }
            return p;
        };
        double dp = 0;
        double p = eval(x, dp);
        for (int step = 0; step < 4 && dp != 0 && p != 0; ++step) {
            const double next = x - p / dp;
            double nextDp = 0;
            const double nextP = eval(next, nextDp);
            // A step that does not shrink |p| is discarded, so polishing cannot worsen the
            // residual.
            if (!std::isfinite(next) || !(std::fabs(nextP) < std::fabs(p))) break;
            x = next;
            p = nextP;
            dp = nextDp;
        }
        roots[found++] = x;
    }
    return found;
}

}  // namespace geomkit
