// Shared steps of the mesh page and command tests: meshes placed in a part as mesh features the
// way an import leaves them, selected in the host, and the open page's controls.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "addin/globals.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "formats/format_router.h"
#include "framework/mesh.h"
#include "import_helpers.h"

namespace kelvane::test {

class MeshPageTest : public ImportTest {
protected:
    // Adds the mesh to the part the way a user does: written to "<name>.ply" and imported with
    // the Import command in the file units the page proposes (the document's at the process's
    // first import, the last import's after that). Answers the document's entity.
    LMX::LMXEntity* AddMesh(hostsim::Document* doc, const std::string& name, const LMX::LMXMesh& mesh) {
        app->Activate(doc);
        const std::string path = tempFile(name + ".ply");
        EXPECT_TRUE(LMX::WriteMeshFile(path, mesh));
        StartImport({path});
        AcceptAndRun();
        return Mesh(doc, name);
    }
    // As AddMesh, but the file's numbers are read in the part's own unit, whatever unit an earlier
    // import of the process chose (AddMesh keeps that one).
    LMX::LMXEntity* AddMeshInPartUnits(hostsim::Document* doc, const std::string& name, const LMX::LMXMesh& mesh) {
        app->Activate(doc);
        const std::string path = tempFile(name + ".ply");
        EXPECT_TRUE(LMX::WriteMeshFile(path, mesh));
        StartImport({path});
        const double metres = KLV::GetDocumentUnitScale();
        for (int i = 0; i < int(std::size(KLV::kFileUnits)); ++i)
            if (KLV::kFileUnits[i].metres == metres) app->SelectComboItem("File Units", i);
        AcceptAndRun();
        return Mesh(doc, name);
    }
    // A point cloud of n points on a line.
    static LMX::LMXMesh Cloud(size_t n) {
        LMX::LMXMesh m;
        for (size_t i = 0; i < n; ++i) m.vertices.push_back({float(i) * 0.01f, 0.0f, 0.0f});
        return m;
    }
    // A closed box of twelve triangles.
    static LMX::LMXMesh BoxMesh(LMX::Vec3 lo, LMX::Vec3 hi) {
        LMX::LMXMesh m;
        for (int i = 0; i < 8; ++i)
            m.vertices.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
        m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
        return m;
    }
    static LMX::LMXMesh Sphere(float radius) {
        LMX::LMXMeshExt m;
        m.MakeSphere(radius);
        return m;
    }
    // Opens a command's page with the named meshes selected in the host.
    void OpenWith(hostsim::Document* doc, const std::string& command, const std::vector<std::string>& meshes) {
        app->ClearSelection(doc);
        for (size_t i = 0; i < meshes.size(); ++i) app->SelectFeature(doc, meshes[i], i > 0);
        ASSERT_EQ(app->RunCommand(command), com::S_OK);
        ASSERT_NE(app->OpenPage(), nullptr) << command << " opened no page";
    }
    hostsim::PageControl* Control(const std::string& caption, int type = 0) { return app->FindControl(caption, type); }
    // The last notification shown ("" when none).
    std::string LastMessage() const {
        const auto& shown = app->Notifications();
        return shown.empty() ? std::string() : com::Utf16ToUtf8(shown.back().message);
    }
    int LastSeverity() const {
        const auto& shown = app->Notifications();
        return shown.empty() ? -1 : shown.back().severity;
    }
};

}  // namespace kelvane::test
