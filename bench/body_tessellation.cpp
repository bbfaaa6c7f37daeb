// A part's bodies as Align to Solids, Export CAD and the Deviation page take them: a body of many
// solids tessellated by the simulated host (its faces cut where other solids cover them) and read
// by the add-in, facet by facet, set up as Align to Solids sets it for a scan of the part (its
// surfaces within 0.005 of the scan's diagonal, its curves within a quarter of the host's own
// tolerance). Three parts of 8, 64 and 256 solids each:
//   pins: a disk 80 mm across with pins through it on a grid (the disk's faces meet every pin);
//   keys: a disk 60 mm across with keys on a ring, each overlapping its neighbours from 64 on;
//   stack: a cone of stacked disks, each face meeting only the disks beside it.
// Counters: the host's time (host_ms), the add-in's reading of the facets (read_ms), the
// triangles read and the body's faces.
//
// Measured one iteration each, one after the other, load 7 to 11 on 8 cores (the host's time,
// the add-in's reading, the triangles):
//   before (every piece of a face cut by the planes of every solid near the face, whether or not it
//   reached the piece, and kept in the fragments those planes made):
//     pins   8: 209 / 5.7 ms, 72,500;   64: 2,660 / 24 ms, 360,700;  256: 31,200 / 208 ms, 1,407,000
//     keys   8: 14 / 1.0 ms, 10,900;    64: 170 / 4.4 ms, 38,100;    256: 3,020 / 59 ms, 129,100
//     stack  8: 197 / 4.4 ms, 51,100;   64: 917 / 8.8 ms, 164,400;   256: 5,940 / 48 ms, 393,900
//   after (a piece cut only by the solids whose boxes reach it, found through a grid over the
//   solids' boxes; a piece wholly on one side of a plane passed on whole; the same surface, the
//   stack's triangles the same):
//     pins   8: 49 / 3.1 ms, 34,500;    64: 118 / 15 ms, 94,100;     256: 229 / 18 ms, 214,300
//     keys   8: 3.4 / 0.6 ms, 7,500;    64: 8.0 / 1.1 ms, 13,200;    256: 28 / 2.8 ms, 28,600
//     stack  8: 63 / 7.3 ms, 51,100;    64: 355 / 22 ms, 164,400;    256: 1,287 / 81 ms, 393,900
//   The stack's cost follows its disks' faces (each cut into a grid of pieces, most of them under
//   the next disk), not its triangles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "addin/tessellation.h"
#include "hostsim/model.h"

namespace {

using hostsim::Solid;

Solid Disk(double x, double y, double z, double radius, double height) {
    Solid s;
    s.kind = Solid::Cylinder;
    s.center = {x, y, z};
    s.radius = radius;
    s.height = height;
    return s;
}

std::vector<Solid> Part(int which, int count) {
    const double mm = 0.001;
    std::vector<Solid> solids;
    if (which == 0) {
        solids.push_back(Disk(0, 0, -4 * mm, 40 * mm, 8 * mm));
        int k = 1;
        while (k * k < count - 1) ++k;
        const double pitch = 56.0 / k;
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k && int(solids.size()) < count; ++j)
                solids.push_back(Disk((-28 + pitch * (i + 0.5)) * mm, (-28 + pitch * (j + 0.5)) * mm, -4 * mm,
                                      0.3 * pitch * mm, 16 * mm));
    } else if (which == 1) {
        solids.push_back(Disk(0, 0, -4 * mm, 30 * mm, 8 * mm));
        for (int i = 0; i < count - 1; ++i) {
            const double a = 2 * M_PI * i / (count - 1);
            Solid key;
            key.kind = Solid::Box;
            key.center = {22 * std::cos(a) * mm, 22 * std::sin(a) * mm, 0};
            key.size = {3 * mm, 3 * mm, 4 * mm};
            solids.push_back(key);
        }
    } else {
        for (int i = 0; i < count; ++i)
            solids.push_back(Disk(0, 0, 20.0 * (i + 0.5) / count * mm, (30 - 20.0 * i / count) * mm, 20.0 / count * mm));
    }
    return solids;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_BodyTessellation(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0)), count = static_cast<int>(state.range(1));
    state.SetLabel(which == 0 ? "pins" : which == 1 ? "keys" : "stack");
    com::ComPtr<hostsim::Body> body = hostsim::Body::Make(host::Text(u"Part"), Part(which, count));
    const double tolerance = 0.005 * 0.085;
    double host = 0, read = 0;
    size_t triangles = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        com::ComPtr<host::ITessellation> tessellation = body->GetTessellation({});
        // As the add-in sets it up (see TessellateBodies).
        tessellation->SetNeedFaceFacetMap(true);
        tessellation->SetNeedVertexNormal(true);
        tessellation->SetCurveChordTolerance(tessellation->CurveChordTolerance() * 0.25);
        tessellation->SetSurfaceChordTolerance(tolerance);
        tessellation->Tessellate();
        host += Since(start);
        const auto reading = std::chrono::steady_clock::now();
        LMX::LMXMeshExt mesh;
        const int vertices = tessellation->GetVertexCount();
        for (int v = 0; v < vertices; ++v) {
            const auto p = tessellation->GetVertexPoint(v);
            mesh.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
        }
        KLV::ReadTessellationFaces(mesh, tessellation->GetFacetCount(), vertices, body.Get(), tessellation.Get());
        read += Since(reading);
        triangles = mesh.faces.size();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["host_ms"] = host / n;
    state.counters["read_ms"] = read / n;
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["faces"] = body->GetFaceCount();
}
BENCHMARK(BM_BodyTessellation)
    ->ArgsProduct({{0, 1, 2}, {8, 64, 256}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
