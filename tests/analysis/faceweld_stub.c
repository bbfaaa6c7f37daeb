/* A stand-in for the Faceweld mesh library: every entry point the alignment back-end binds, with
   just enough behaviour to check what the back-end passes and reads back. Handles are pointers
   to tagged records; StubLiveHandles counts the records not yet deleted. Built once complete and
   once (STUB_OMIT_ENTRY) without its last entry point. */
#include <float.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Default visibility keeps each entry point in the dynamic symbol table, where a lookup by name
   finds it, even if the build hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))

/* Counting starts at 1 so that a zeroed tag, as calloc leaves it and Drop writes it, matches no
   kind. */
enum { kMesh = 1, kCloud, kEither, kColours, kUVs };

/* One layout serves all five kinds. For colours and UVs nv counts entries, not vertices. Arrays
   that a kind does not use stay null. */
typedef struct {
    int tag;
    uint32_t nv, nf, nn;
    float* v;        /* 3 per vertex */
    float* n;        /* 3 per normal */
    uint32_t* f;     /* 3 per face */
    uint8_t* bytes;  /* colours: 4 per entry */
    float* uv;       /* 2 per entry */
    uint64_t ref;    /* mesh or cloud of a kEither record */
} Record;

static int live = 0;
static float icpResult = 0.125f;

/* The zeroed record starts with null arrays and zero counts, so a creator fills in just the fields
   its kind needs. The handle is the record's address as an integer. */
static uint64_t Make(int tag) {
    Record* r = (Record*)calloc(1, sizeof(Record));
    r->tag = tag;
    ++live;
    return (uint64_t)(uintptr_t)r;
}
/* Zero and a handle of another kind both give NULL, which lets Geometry try a handle first as a
   mesh and then as a cloud. */
static Record* Get(uint64_t h, int tag) {
    Record* r = (Record*)(uintptr_t)h;
    return r && r->tag == tag ? r : NULL;
}
static void Drop(uint64_t h, int tag) {
    Record* r = Get(h, tag);
    if (!r) abort(); /* a wrong or repeated delete */
    /* free accepts null, so one line serves every kind. The ref of a kEither record is not
       followed: the mesh or cloud behind it needs its own delete. */
    free(r->v), free(r->n), free(r->f), free(r->bytes), free(r->uv);
    r->tag = 0;
    free(r);
    --live;
}
/* Here n counts floats, so callers pass 3 per vertex or 2 per UV. The extra byte keeps the request
   above zero, and the copy is skipped for n = 0 because the source may then be null. */
static float* CopyFloats(const float* a, size_t n) {
    float* out = (float*)malloc(n * sizeof(float) + 1);
    if (n) memcpy(out, a, n * sizeof(float));
    return out;
}
/* Looks through a kEither record to the mesh or cloud it refers to. The wrapper holds just the
   handle, so that record must still exist when this is called. */
static Record* Geometry(uint64_t either) {
    Record* e = Get(either, kEither);
    if (!e) return NULL;
    Record* g = Get(e->ref, kMesh);
    return g ? g : Get(e->ref, kCloud);
}

EXPORT int StubLiveHandles(void) { return live; }
/* The value lasts for the life of the process, so a test that changes it also changes what later
   fnICP calls return. */
EXPORT void StubSetICPResult(float value) { icpResult = value; }

/* The empty functions exist to be found by name. They take no parameters, write no output and
   return nothing. */
EXPORT void fnCheckMatrix(void) {}
/* Both arrays are copied, so the caller may release its own afterwards. No normals are stored: nn
   stays 0 and n stays null. */
EXPORT uint64_t fnCreateMesh(const float* v, uint32_t nv, const uint32_t* f, uint32_t nf) {
    uint64_t h = Make(kMesh);
    Record* r = Get(h, kMesh);
    r->nv = nv, r->nf = nf;
    r->v = CopyFloats(v, 3u * nv);
    r->f = (uint32_t*)malloc(3u * nf * sizeof(uint32_t) + 1);
    if (nf) memcpy(r->f, f, 3u * nf * sizeof(uint32_t));
    return h;
}
EXPORT void fnDeleteMesh(uint64_t h) { Drop(h, kMesh); }
EXPORT void fnSaveMesh(void) {}
EXPORT uint64_t fnCreatePointCloud(const float* v, uint32_t nv, const float* n, uint32_t nn) {
    uint64_t h = Make(kCloud);
    Record* r = Get(h, kCloud);
    r->nv = nv, r->nn = nn;
    r->v = CopyFloats(v, 3u * nv);
    r->n = CopyFloats(n, 3u * nn);
    return h;
}
EXPORT void fnDeletePointCloud(uint64_t h) { Drop(h, kCloud); }
/* A handle that is not a mesh gives 0 and creates no record, so the live count is unchanged. */
EXPORT uint64_t fnCreateMeshOrPointsFromMesh(uint64_t mesh) {
    if (!Get(mesh, kMesh)) return 0;
    uint64_t h = Make(kEither);
    Get(h, kEither)->ref = mesh;
    return h;
}
EXPORT uint64_t fnCreateMeshOrPointsFromPoints(uint64_t cloud) {
    if (!Get(cloud, kCloud)) return 0;
    uint64_t h = Make(kEither);
    Get(h, kEither)->ref = cloud;
    return h;
}
EXPORT void fnDeleteMeshOrPoints(uint64_t h) { Drop(h, kEither); }
EXPORT uint64_t fnCreateColors(const uint8_t* c, uint32_t n) {
    uint64_t h = Make(kColours);
    Record* r = Get(h, kColours);
    r->nv = n;
    r->bytes = (uint8_t*)malloc(4u * n + 1);
    if (n) memcpy(r->bytes, c, 4u * n);
    return h;
}
EXPORT void fnDeleteColors(uint64_t h) { Drop(h, kColours); }
EXPORT uint64_t fnCreateUVs(const float* uv, uint32_t n) {
    uint64_t h = Make(kUVs);
    Record* r = Get(h, kUVs);
    r->nv = n;
    r->uv = CopyFloats(uv, 2u * n);
    return h;
}
EXPORT void fnDeleteUVs(uint64_t h) { Drop(h, kUVs); }
/* The count functions answer 0 for a zero handle or one of another kind. */
EXPORT uint32_t fnMesh_nV(uint64_t h) { Record* r = Get(h, kMesh); return r ? r->nv : 0; }
/* Expects a colours handle, not a mesh: the count comes from the kColours record's nv. */
EXPORT uint32_t fnMesh_nC(uint64_t h) { Record* r = Get(h, kColours); return r ? r->nv : 0; }
EXPORT uint32_t fnMesh_nUV(uint64_t h) { Record* r = Get(h, kUVs); return r ? r->nv : 0; }
EXPORT uint32_t fnMesh_nF(uint64_t h) { Record* r = Get(h, kMesh); return r ? r->nf : 0; }
EXPORT void fnMesh_CopyV(void) {}
EXPORT void fnMesh_CopyN(void) {}
EXPORT void fnPointCloud_CopyV(void) {}
EXPORT void fnPointCloud_CopyN(void) {}
EXPORT uint32_t fnPointCloud_nN(uint64_t h) { Record* r = Get(h, kCloud); return r ? r->nn : 0; }
EXPORT uint32_t fnPointCloud_nV(uint64_t h) { Record* r = Get(h, kCloud); return r ? r->nv : 0; }
/* The counts passed in are the capacities of the caller's buffers. Each copy stops at the smaller
   of capacity and stored count, and the rest of the buffer keeps its old contents. */
EXPORT void fnMRMesh_To_LMXMesh(uint64_t h, float* v, uint32_t nv, float* n, uint32_t nn, uint32_t* f, uint32_t nf) {
    Record* r = Get(h, kMesh);
    if (!r) return;
    if (nv > r->nv) nv = r->nv;
    memcpy(v, r->v, 3u * nv * sizeof(float));
    /* For a mesh from fnCreateMesh nn is 0, so the body never runs and the null normal array is
       not read. Meshes from fnTriangulatePointCloud can carry normals. */
    for (uint32_t i = 0; i < nn && i < r->nn; ++i) memcpy(n + 3 * i, r->n + 3 * i, 3 * sizeof(float));
    if (nf > r->nf) nf = r->nf;
    memcpy(f, r->f, 3u * nf * sizeof(uint32_t));
}
EXPORT void fnMRPointCloud_To_LMXMesh(uint64_t h, float* v, uint32_t nv, float* n, uint32_t nn) {
    Record* r = Get(h, kCloud);
    if (!r) return;
    if (nv > r->nv) nv = r->nv;
    if (nn > r->nn) nn = r->nn;
    memcpy(v, r->v, 3u * nv * sizeof(float));
    memcpy(n, r->n, 3u * nn * sizeof(float));
}
EXPORT void fnMRVertColors_To_C4(uint64_t h, uint8_t* out, uint32_t n) {
    Record* r = Get(h, kColours);
    if (r) memcpy(out, r->bytes, 4u * (n < r->nv ? n : r->nv));
}
EXPORT void fnMRVertUVs_To_LMX(uint64_t h, float* out, uint32_t n) {
    Record* r = Get(h, kUVs);
    if (r) memcpy(out, r->uv, 2u * (n < r->nv ? n : r->nv) * sizeof(float));
}
/* The placement is ignored, so the box is in the geometry's own coordinates. With no geometry or
   no vertices, lo and hi keep the caller's values. */
EXPORT void fnGetBBox(uint64_t either, float* lo, float* hi, const float* placement) {
    Record* g = Geometry(either);
    if (!g || g->nv == 0) return;
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = g->v[k];
    for (uint32_t i = 1; i < g->nv; ++i)
        for (int k = 0; k < 3; ++k) {
            float c = g->v[3 * i + k];
            if (c < lo[k]) lo[k] = c;
            if (c > hi[k]) hi[k] = c;
        }
}
EXPORT void fnEvaluateNormals(void) {}
EXPORT void fnDecimateByError(void) {}
EXPORT void fnImproveSampling(void) {}
EXPORT void fnDecimateToPercentPointCloud(void) {}
/* A fan over the cloud's points, keeping its normals. */
EXPORT uint64_t fnTriangulatePointCloud(uint64_t cloud, const void* parameters) {
    Record* c = Get(cloud, kCloud);
    /* The check on nv also protects the unsigned nv - 2 below, which would wrap for 0 or 1 points.
       The parameters must be present but are not read. */
    if (!c || c->nv < 3 || !parameters) return 0;
    uint64_t h = Make(kMesh);
    Record* r = Get(h, kMesh);
    r->nv = c->nv, r->nn = c->nn, r->nf = c->nv - 2;
    r->v = CopyFloats(c->v, 3u * c->nv);
    r->n = CopyFloats(c->n, 3u * c->nn);
    r->f = (uint32_t*)malloc(3u * r->nf * sizeof(uint32_t));
    /* Every face shares point 0: five points give (0,1,2), (0,2,3) and (0,3,4). */
    for (uint32_t i = 0; i < r->nf; ++i) r->f[3 * i] = 0, r->f[3 * i + 1] = i + 1, r->f[3 * i + 2] = i + 2;
    return h;
}
EXPORT void fnSmooth(void) {}
/* Moves the moving set so that its box centre meets the fixed set's (both placed by their
   matrices' translations), whatever it answers: the residual set by StubSetICPResult. */
EXPORT float fnICP(uint64_t moving, uint64_t fixed, float* matrix, const float* fixedMatrix, float threshold) {
    /* Zeroed because fnGetBBox writes nothing for an empty geometry, whose centre then counts as
       the origin. */
    float mlo[3] = {0}, mhi[3] = {0}, flo[3] = {0}, fhi[3] = {0};
    if (!Geometry(moving) || !Geometry(fixed) || threshold <= 0) return -1.0f;
    fnGetBBox(moving, mlo, mhi, NULL);
    fnGetBBox(fixed, flo, fhi, NULL);
    /* Elements 12 to 14 hold the translation; the others are left alone. On one axis, a fixed box
       0 to 2 placed at 10 and a moving box 4 to 6 give 10 + 1 - 5 = 6, which puts both centres at
       11. */
    for (int k = 0; k < 3; ++k)
            matrix[12 + k] = fixedMatrix[12 + k] + (flo[k] + fhi[k]) / 2 - (mlo[k] + mhi[k]) / 2;
    return icpResult;
}
EXPORT void fnMultiwayICP(void) {}
EXPORT void fnAutoSelectInitialTransformation(void) {}
EXPORT void fnRemoveSelfIntersectingFaces(void) {}
EXPORT void fnSubdivide(void) {}
EXPORT void fnHoleFillAll(void) {}
EXPORT void fnHoleFillByEdgeId(void) {}
EXPORT void fnHoleFill(void) {}
EXPORT void fnHoleFillCreateRepresentiveEdges(void) {}
EXPORT void fnHoleFillDeleteRepresentiveEdges(void) {}
EXPORT void fnHoleFillCreateIds(void) {}
EXPORT void fnHoleFillDeleteIds(void) {}
EXPORT void fnHoleFillGetHolesArea(void) {}
EXPORT void fnHoleFillCopyIds(void) {}
#ifndef STUB_OMIT_ENTRY
EXPORT void fnHoleFillCreateBridge(void) {}
#endif
