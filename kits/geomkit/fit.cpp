/*
 * Fits lines, planes and spheres to packed float triples by least squares. Each fit checks its
 * input, takes the centroid in double precision and works on offsets from it. The line and plane
 * fits turn the sums of offset products into an eigenproblem and keep one eigenvector, while the
 * sphere fit solves a linear system for its centre. Success fills the out parameter; failure
 * returns false and stores a reason if a string was supplied.
 */
#include <cmath>

#include <Eigen/Dense>

#include "kits/geomkit/geomkit.h"

namespace geomkit {

namespace {

void Fail(std::string* error, const char* text) {
    if (error) *error = text;
}

// Divides by count, so count must not be 0; the fits check that before calling.
Vec3 Centroid(const float* xyz, size_t count) {
    double x = 0, y = 0, z = 0;
    for (size_t i = 0; i < count; ++i) {
        x += xyz[3 * i];
        y += xyz[3 * i + 1];
        z += xyz[3 * i + 2];
    }
    const double inv = 1.0 / double(count);
    return {x * inv, y * inv, z * inv};
}

// Sums of the products of the coordinates about the mean: xx, xy, xz, yy, yz, zz.
void Covariance(const float* xyz, size_t count, Vec3 mean, double c[6]) {
    // The sums are not divided by count: that would scale the eigenvalues but not turn the
    // eigenvectors, and the fits use only the latter. Points (0,0,0) and (2,0,0) have mean (1,0,0)
    // and give xx = 2, the rest 0.
    for (int k = 0; k < 6; ++k) c[k] = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x = xyz[3 * i] - mean.x, y = xyz[3 * i + 1] - mean.y, z = xyz[3 * i + 2] - mean.z;
        c[0] += x * x;
        c[1] += x * y;
        c[2] += x * z;
        c[3] += y * y;
        c[4] += y * z;
        c[5] += z * z;
    }
}

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void SymmetricEigen3(double a00, double a01, double a02, double a11, double a12, double a22, double values[3],
                     Vec3 vectors[3]) {
    Eigen::Matrix3d m;
    m << a00, a01, a02, a01, a11, a12, a02, a12, a22;
    // Eigen sorts the eigenvalues in increasing order and normalises the eigenvectors, so index 0
    // is the direction of least spread and index 2 that of greatest spread.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(m);
    for (int i = 0; i < 3; ++i) {
        values[i] = solver.eigenvalues()(i);
        const Eigen::Vector3d v = solver.eigenvectors().col(i);
        vectors[i] = {v.x(), v.y(), v.z()};
    }
}

bool FitLineOrthogonal(const float* xyz, size_t count, Line3& out, std::string* error) {
    if (count < 2 || xyz == nullptr) {
        Fail(error, "a line fit needs at least two points");
        return false;
    }
    const Vec3 mean = Centroid(xyz, count);
    double c[6];
    Covariance(xyz, count, mean, c);
    double values[3];
    Vec3 vectors[3];
    SymmetricEigen3(c[0], c[1], c[2], c[3], c[4], c[5], values, vectors);
    if (!Finite(mean) || !Finite(vectors[2])) {
        Fail(error, "the points are not finite");
        return false;
    }
    // Assigned only after the checks, so a failed fit keeps the caller's line. The sign of the
    // direction is whatever the solver returned.
    out = {mean, Normalize(vectors[2])};
    return true;
}

bool FitPlaneOrthogonal(const float* xyz, size_t count, Plane3& out, std::string* error) {
    if (count < 3 || xyz == nullptr) {
        Fail(error, "a plane fit needs at least three points");
        return false;
    }
    const Vec3 mean = Centroid(xyz, count);
    double c[6];
    Covariance(xyz, count, mean, c);
    double values[3];
    Vec3 vectors[3];
    SymmetricEigen3(c[0], c[1], c[2], c[3], c[4], c[5], values, vectors);
    if (!Finite(mean) || !Finite(vectors[0])) {
        Fail(error, "the points are not finite");
        return false;
    }
    out = {mean, Normalize(vectors[0])};
    return true;
}

bool FitSphereLeastSquares(const float* xyz, size_t count, Sphere3& out, std::string* error) {
    if (count == 0 || xyz == nullptr) {
        Fail(error, "a sphere fit needs points");
        return false;
    }
    // |y - c|^2 = R^2 for the mean-centred points y: |y|^2 = 2 y.c + (R^2 - |c|^2). With the y
    // summing to 0, the least-squares centre solves (sum y y^T) c = (sum |y|^2 y) / 2.
    const Vec3 mean = Centroid(xyz, count);
    Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    for (size_t i = 0; i < count; ++i) {
        const Eigen::Vector3d y(xyz[3 * i] - mean.x, xyz[3 * i + 1] - mean.y, xyz[3 * i + 2] - mean.z);
        a.noalias() += y * y.transpose();
        b += y.squaredNorm() * y;
    }
    b *= 0.5;
    if (a.determinant() == 0.0) {
        out = {};
        Fail(error, "the points do not span a sphere");
        return false;
    }
    const Eigen::Vector3d c = a.ldlt().solve(b);
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const Eigen::Vector3d y(xyz[3 * i] - mean.x, xyz[3 * i + 1] - mean.y, xyz[3 * i + 2] - mean.z);
        sum += (y - c).squaredNorm();
    }
    // The solved centre is relative to the mean, so the mean is added back.
    out.center = {mean.x + c.x(), mean.y + c.y(), mean.z + c.z()};
    out.radius = std::sqrt(sum / double(count));
    // NaN coordinates get past the determinant test, because NaN never equals 0, and are caught
    // here.
    if (!Finite(out.center) || !std::isfinite(out.radius)) {
        out = {};
        Fail(error, "the points do not span a sphere");
        return false;
    }
    return true;
}

}  // namespace geomkit
