#include "addin/tessellation.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cwchar>

#include "addin/globals.h"
#include "framework/log.h"
#include "platform/com/variant.h"

namespace KLV {

namespace {

using com::ComPtr;

// Every face the selection names: selected faces, and all faces of selected body features.
std::vector<ComPtr<host::IFace>> SelectedFaces(host::IModelDoc* document) {
    std::vector<ComPtr<host::IFace>> faces;
    ComPtr<host::ISelectionMgr> selection = document->SelectionManager();
    if (!selection) return faces;
    const int count = selection->GetSelectedObjectCount(-1);
    for (int i = 1; i <= count; ++i) {
        const int type = selection->GetSelectedObjectType(i, -1);
        if (type != host::kSelFaces && type != host::kSelBodyFeatures) continue;
        ComPtr<com::IDispatch> object = selection->GetSelectedObject(i, -1);
        if (type == host::kSelFaces) {
            if (auto face = ComPtr<host::IFace>::QueryFrom(object.Get())) faces.push_back(face);
            continue;
        }
        auto feature = ComPtr<host::IFeature>::QueryFrom(object.Get());
        if (!feature) continue;
        const int faceCount = feature->GetFaceCount();
        std::vector<ComPtr<host::IFace>> list = feature->GetFaces();
        if (faceCount >= 0 && size_t(faceCount) < list.size()) list.resize(size_t(faceCount));
        for (auto& face : list)
            if (face) faces.push_back(face);
    }
    return faces;
}

// The bodies the part lists as visible (solid and surface); empty when it answers no list.
std::vector<ComPtr<host::IBody>> VisibleBodies(host::IModelDoc* document) {
    std::vector<ComPtr<host::IBody>> bodies;
    auto part = ComPtr<host::IPartDoc>::QueryFrom(document);
    if (!part) com::ThrowComError(com::E_NOINTERFACE, "the part document answers no part interface");
    const com::Variant list = part->GetBodies(host::kBodyAll, true);
    std::vector<com::IDispatch*> items;
    if (!com::ReadDispatchArray(list, items)) return bodies;
    for (com::IDispatch* item : items) {
        if (auto body = ComPtr<host::IBody>::QueryFrom(item)) bodies.push_back(body);
        if (item) item->Release();
    }
    return bodies;
}

LMX::Vec3 ToVec3(const std::array<double, 3>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

}  // namespace

std::string WideToNarrow(const host::Text& text) {
    // The host's UTF-16 as wide characters (a lone surrogate cannot be converted: empty result).
    std::wstring wide;
    wide.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            wide.push_back(wchar_t(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return {};
        } else {
            wide.push_back(wchar_t(c));
        }
    }
    const wchar_t* source = wide.c_str();
    std::mbstate_t state{};
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == size_t(-1)) return {};
    std::string narrow(length, '\0');
    source = wide.c_str();
    state = std::mbstate_t{};
    if (std::wcsrtombs(narrow.data(), &source, length + 1, &state) != length) return {};
    return narrow;
}

void ReadTessellationFaces(LMX::LMXMeshExt& mesh, int facetCount, int vertexCount, host::IBody* body,
                           host::ITessellation* tessellation) {
    if (!body || !tessellation) return;
    if (facetCount > 0) mesh.faces.reserve(mesh.faces.size() + size_t(facetCount));
    const int64_t total = int64_t(mesh.vertices.size());
    const int64_t base = total - int64_t(vertexCount);
    for (ComPtr<host::IFace> face = body->GetFirstFace(); face; face = face->GetNextFace()) {
        const std::vector<int> facets = tessellation->GetFaceFacets(face.Get());
        for (int facet : facets) {
            const std::vector<int> fins = tessellation->GetFacetFins(facet);
            if (fins.size() < 3) continue;
            LMX::Face triangle{};
            bool inRange = true;
            for (size_t k = 0; k < 3; ++k) {
                const std::vector<int> vertices = tessellation->GetFinVertices(fins[k]);
                const int64_t corner = vertices.empty() ? -1 : int64_t(vertices.front()) + base;
                if (vertices.empty() || vertices.front() < 0 || corner < std::max<int64_t>(base, 0) || corner >= total) {
                    inRange = false;
                    break;
                }
                triangle[k] = uint32_t(corner);
            }
            if (inRange) mesh.faces.push_back(triangle);
        }
    }
}

void TessellateBodies(std::vector<LMX::LMXMeshExt*>& out, double tolerance, bool buildFaces) {
    if (!Globals().hostApp) com::ThrowComError(com::E_POINTER, "no host application");
    ComPtr<host::IModelDoc> document;
    GetActiveDocument(document);
    if (!document) com::ThrowComError(com::E_POINTER, "no active document");
    if (document->GetType() != host::kDocPart) return;

    const std::vector<ComPtr<host::IFace>> selected = SelectedFaces(document.Get());
    for (const ComPtr<host::IBody>& body : VisibleBodies(document.Get())) {
        std::vector<host::IFace*> faces;
        for (const ComPtr<host::IFace>& face : selected) {
            ComPtr<host::IBody> owner = face->GetBody();
            if (owner && com::SameObject(owner.Get(), body.Get())) faces.push_back(face.Get());
        }
        if (!selected.empty() && faces.empty()) continue;

        ComPtr<host::ITessellation> tessellation = body->GetTessellation(faces);
        if (!tessellation) continue;
        tessellation->SetNeedFaceFacetMap(buildFaces);
        tessellation->SetNeedVertexParams(false);
        tessellation->SetNeedVertexNormal(true);
        tessellation->SetImprovedQuality(true);
        const double curveTolerance = tessellation->CurveChordTolerance();
        const double curveAngle = tessellation->CurveChordAngle();
        tessellation->SetCurveChordTolerance(curveTolerance * 0.25);
        tessellation->SetCurveChordAngle(curveAngle);
        tessellation->SetSurfaceChordTolerance(tolerance);
        tessellation->Tessellate();
        const int vertexCount = std::max(tessellation->GetVertexCount(), 0);
        const int facetCount = std::max(tessellation->GetFacetCount(), 0);

        auto mesh = std::make_unique<LMX::LMXMeshExt>();
        mesh->vertices.reserve(size_t(vertexCount));
        mesh->normals.reserve(size_t(vertexCount));
        for (int v = 0; v < vertexCount; ++v) {
            mesh->vertices.push_back(ToVec3(tessellation->GetVertexPoint(v)));
            mesh->normals.push_back(ToVec3(tessellation->GetVertexNormal(v)));
        }
        if (buildFaces) ReadTessellationFaces(*mesh, facetCount, vertexCount, body.Get(), tessellation.Get());
        mesh->UpdateBoundingBox();
        const std::string name = WideToNarrow(body->Name());
        mesh->name = name.empty() ? "Unnamed" : name;
        LMX::LogInfo("Extracted tessellated mesh: " + mesh->name + " with " + std::to_string(mesh->vertices.size()) +
                     " vertices and " + std::to_string(mesh->faces.size()) + " faces.");
        out.push_back(mesh.get());
        mesh.release();
    }
}

}  // namespace KLV
