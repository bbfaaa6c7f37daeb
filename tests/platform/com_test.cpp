#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/connection.h"
#include "platform/com/dispatch.h"
#include "platform/com/registry.h"
#include "platform/com/server.h"
#include "platform/com/stream.h"
#include "support/temp_dir.h"

using namespace com;

namespace {

struct ITestThing : IDispatch {
  static constexpr IID iid = Guid("{6F1A2B3C-0000-4000-8000-000000000001}");
  using Base = IDispatch;
  virtual int Value() = 0;
};

class Thing : public ComObject<Thing, ITestThing> {
 public:
  Thing() {
    table_.Add(u"Enabled", 1, [](DISPPARAMS& p, VARIANT*) {
      SetOutInt(p, 0, 3);
      return S_OK;
    });
    table_.Add(u"Add", 2, [this](DISPPARAMS& p, VARIANT* r) {
      sum_ += ArgInt(p, 0) + ArgInt(p, 1);
      if (r) { r->vt = VT_I4; r->lVal = sum_; }
      return S_OK;
    });
  }
  ~Thing() override { ++destroyed; }
  int Value() override { return sum_; }
  HRESULT GetTypeInfoCount(std::uint32_t* c) override { *c = 0; return S_OK; }
  HRESULT GetIDsOfNames(const OLECHAR* n, DISPID* id) override { return table_.GetIDsOfNames(n, id); }
  HRESULT Invoke(DISPID id, std::uint16_t, DISPPARAMS* p, VARIANT* r) override { return table_.Invoke(id, p, r); }
  static inline int destroyed = 0;

 private:
  DispatchTable table_;
  int sum_ = 0;
};

}  // namespace

TEST(ComTypes, GuidTextBytesAndCreation) {
  constexpr GUID g = Guid("{83A33D22-27C5-11CE-BFD4-00400513BB57}");
  EXPECT_EQ(GuidToString(g), "{83A33D22-27C5-11CE-BFD4-00400513BB57}");
  auto b = g.Bytes();
  EXPECT_EQ(b[0], 0x22);  // Data1 little-endian
  EXPECT_EQ(b[3], 0x83);
  EXPECT_EQ(b[8], 0xBF);
  EXPECT_EQ(GUID::FromBytes(b.data()), g);
  EXPECT_FALSE(ParseGuid("{83A33D22-27C5-11CE-BFD4-00400513BB5}"));
  EXPECT_FALSE(ParseGuid("83A33D22x27C5-11CE-BFD4-00400513BB57"));
  GUID a = NewGuid(), c = NewGuid();
  EXPECT_NE(a, c);
  EXPECT_FALSE(a.IsNull());
  EXPECT_EQ((a.Data3 >> 12), 4);
}

TEST(ComTypes, BstrKeepsLengthAndEmbeddedNul) {
  long before = LiveBstrCount();
  {
    const char16_t text[] = {u'a', 0, u'b'};
    Bstr b(std::u16string_view(text, 3));
    EXPECT_EQ(b.Length(), 3u);
    EXPECT_EQ(b.Get()[3], 0);
    Bstr copy = b;
    EXPECT_EQ(copy.View(), b.View());
    EXPECT_EQ(Bstr::FromUtf8("Größe €").Utf8(), "Größe €");
    EXPECT_EQ(SysStringLen(nullptr), 0u);
  }
  EXPECT_EQ(LiveBstrCount(), before);
}

TEST(ComTypes, Utf16RoundTripAndInvalidInput) {
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a\xF0\x9F\x98\x80z")), "a\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  const char16_t lone[] = {0xD800, u'x'};
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(lone, 2)), "\xEF\xBF\xBDx");
}

TEST(ComTypes, VariantsConvertAndCopyDeep) {
  Variant s(u"12.5");
  EXPECT_DOUBLE_EQ(s.AsDouble(), 12.5);
  EXPECT_EQ(Variant(true).AsInt(), -1);
  EXPECT_EQ(Variant(7).AsString(), u"7");
  EXPECT_EQ(Variant(u"abc").AsInt(-3), -3);
  long before = LiveBstrCount();
  {
    Variant arr = Variant::FromArray(MakeStringArray({u"one", u"two"}));
    Variant copy = arr;
    std::vector<std::u16string> out;
    ASSERT_TRUE(ReadStringArray(copy, out));
    EXPECT_EQ(out, (std::vector<std::u16string>{u"one", u"two"}));
    std::vector<double> nums;
    EXPECT_FALSE(ReadDoubleArray(copy, nums));
  }
  EXPECT_EQ(LiveBstrCount(), before);
}

TEST(ComTypes, SafeArrayBoundsAndElements) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 1, 3);
  ASSERT_NE(a, nullptr);
  std::int32_t lo, hi;
  SafeArrayGetLBound(a, 1, &lo);
  SafeArrayGetUBound(a, 1, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  double v = 4.5, got = 0;
  std::int32_t i = 3;
  EXPECT_EQ(SafeArrayPutElement(a, &i, &v), S_OK);
  EXPECT_EQ(SafeArrayGetElement(a, &i, &got), S_OK);
  EXPECT_EQ(got, 4.5);
  i = 0;
  EXPECT_EQ(SafeArrayPutElement(a, &i, &v), DISP_E_BADINDEX);
  i = 4;
  EXPECT_EQ(SafeArrayGetElement(a, &i, &got), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR | VT_BYREF, 0, 1), nullptr);
}

TEST(ComObjects, ReferenceCountingQueryAndDispatchByName) {
  long locks = ModuleLock::Count();
  Thing::destroyed = 0;
  {
    ComPtr<Thing> thing = Thing::Make();
    EXPECT_EQ(thing->RefCount(), 1u);
    EXPECT_EQ(ModuleLock::Count(), locks + 1);
    auto d = thing.As<IDispatch>();
    auto t = d.As<ITestThing>();
    auto u = d.As<IUnknown>();
    ASSERT_TRUE(d && t && u);
    EXPECT_TRUE(SameObject(d.Get(), t.Get()));
    EXPECT_FALSE(thing.As<IConnectionPoint>());
    EXPECT_EQ(thing->RefCount(), 4u);

    std::int32_t state = 0;
    EXPECT_EQ(InvokeByName(d.Get(), u"enabled", {ByRef(&state)}), S_OK);  // names without case
    EXPECT_EQ(state, 3);
    Variant r;
    EXPECT_EQ(InvokeByName(d.Get(), u"Add", {Variant(2).Detach(), Variant(5).Detach()}, &r), S_OK);
    EXPECT_EQ(r.AsInt(), 7);
    EXPECT_EQ(t->Value(), 7);
    EXPECT_EQ(InvokeByName(d.Get(), u"Missing"), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(InvokeById(d.Get(), 99), DISP_E_MEMBERNOTFOUND);
  }
  EXPECT_EQ(Thing::destroyed, 1);
  EXPECT_EQ(ModuleLock::Count(), locks);
}

TEST(ComObjects, ClassFactoryCreatesQueriedObjects) {
  auto factory = ClassFactory::Make([] { return static_cast<IUnknown*>(static_cast<ITestThing*>(Thing::Create())); });
  ComPtr<ITestThing> t;
  EXPECT_EQ(factory->CreateInstance(nullptr, ITestThing::iid, t.PutVoid()), S_OK);
  ASSERT_TRUE(t);
  ComPtr<IStream> s;
  EXPECT_EQ(factory->CreateInstance(nullptr, IStream::iid, s.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(t.Get(), ITestThing::iid, s.PutVoid()), CLASS_E_NOAGGREGATION);
}

namespace {
class Sink : public ComObject<Sink, IDispatch> {
 public:
  std::vector<std::pair<DISPID, int>> calls;
  ConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  HRESULT GetTypeInfoCount(std::uint32_t* c) override { *c = 0; return S_OK; }
  HRESULT GetIDsOfNames(const OLECHAR*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, std::uint16_t, DISPPARAMS* p, VARIANT*) override {
    calls.emplace_back(id, ArgInt(*p, 0));
    if (point && id == 9) point->Unadvise(cookie);  // unadvise from inside an event
    return S_OK;
  }
};
}  // namespace

TEST(ComObjects, ConnectionPointsAdviseFireAndUnadvise) {
  auto point = ConnectionPoint::Make(Guid("{6F1A2B3C-0000-4000-8000-0000000000EE}"));
  auto a = Sink::Make(), b = Sink::Make();
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(point->Advise(a.Get(), &ca), S_OK);
  ASSERT_EQ(point->Advise(b.Get(), &cb), S_OK);
  EXPECT_NE(ca, cb);
  b->point = point.Get();
  b->cookie = cb;
  point->Fire(9, {Variant(4)});
  point->Fire(10, {Variant(5)});
  EXPECT_EQ(a->calls, (std::vector<std::pair<DISPID, int>>{{9, 4}, {10, 5}}));
  EXPECT_EQ(b->calls, (std::vector<std::pair<DISPID, int>>{{9, 4}}));
  EXPECT_EQ(point->Unadvise(cb), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(ca), S_OK);
  EXPECT_EQ(point->SinkCount(), 0u);
}

TEST(ComStreams, MemoryStreamReadsWritesAndSeeks) {
  auto buffer = std::make_shared<std::vector<std::uint8_t>>();
  auto s = CreateMemoryStream(buffer);
  GUID g = NewGuid();
  auto bytes = g.Bytes();
  EXPECT_EQ(IStream_Write(s.Get(), bytes.data(), 16), S_OK);
  EXPECT_EQ(buffer->size(), 16u);
  std::uint8_t back[16];
  EXPECT_EQ(IStream_Read(s.Get(), back, 16), STG_E_READFAULT);  // at the end
  s->Seek(0, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(IStream_Read(s.Get(), back, 16), S_OK);
  EXPECT_EQ(GUID::FromBytes(back), g);
  EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
}

class RegistryTest : public kelvane::test::TempDirTest {};

TEST_F(RegistryTest, KeysAndValuesPersistInTheUserFolder) {
  EXPECT_TRUE(Registry::FilePath().string().rfind(dataHome().string(), 0) == 0);
  EXPECT_TRUE(Registry::SetString(RegRoot::ClassesRoot, "A\\B", "", "def"));
  EXPECT_TRUE(Registry::SetDword(RegRoot::LocalMachine, "SOFTWARE\\X", "n", 7));
  EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "a\\b"), "def");
  EXPECT_EQ(Registry::GetDword(RegRoot::LocalMachine, "software\\x", "N"), 7u);
  EXPECT_FALSE(Registry::GetString(RegRoot::LocalMachine, "software\\x", "n"));
  EXPECT_TRUE(Registry::DeleteKey(RegRoot::ClassesRoot, "A"));
  EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, "A\\B"));
  EXPECT_FALSE(Registry::DeleteKey(RegRoot::ClassesRoot, "A"));
}

TEST_F(RegistryTest, ScriptsRegisterAndUnregister) {
  const char* script = R"(
    HKCR {
      KLV.Thing = s 'Thing Title' { CLSID = s '%CLSID%' }
      NoRemove CLSID {
        ForceRemove %CLSID% = s 'Thing Title' { InprocServer32 = s '%MODULE%' }
      }
    }
    HKLM { NoRemove SOFTWARE { NoRemove Maker { NoRemove AddIns {
      ForceRemove %CLSID% = d '0' { val Description = s 'It''s a thing' val Title = s 'Thing' }
    } } } })";
  std::map<std::string, std::string> repl{{"CLSID", "{6F1A2B3C-0000-4000-8000-000000000001}"},
                                          {"MODULE", "/opt/x/libThing.so"}};
  Registry::SetString(RegRoot::ClassesRoot, "CLSID\\{OTHER}", "", "kept");
  ASSERT_EQ(RunRegistryScript(script, repl, true), S_OK);
  EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "CLSID\\{6F1A2B3C-0000-4000-8000-000000000001}\\InprocServer32"),
            "/opt/x/libThing.so");
  EXPECT_EQ(Registry::GetString(RegRoot::LocalMachine,
                                "SOFTWARE\\Maker\\AddIns\\{6F1A2B3C-0000-4000-8000-000000000001}", "Description"),
            "It's a thing");
  EXPECT_EQ(Registry::GetDword(RegRoot::LocalMachine, "SOFTWARE\\Maker\\AddIns\\{6F1A2B3C-0000-4000-8000-000000000001}"),
            0u);
  ASSERT_EQ(RunRegistryScript(script, repl, false), S_OK);
  EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, "KLV.Thing"));
  EXPECT_FALSE(Registry::KeyExists(RegRoot::ClassesRoot, "CLSID\\{6F1A2B3C-0000-4000-8000-000000000001}"));
  EXPECT_TRUE(Registry::KeyExists(RegRoot::LocalMachine, "SOFTWARE\\Maker\\AddIns"));
  EXPECT_EQ(Registry::GetString(RegRoot::ClassesRoot, "CLSID\\{OTHER}"), "kept");
  EXPECT_EQ(RunRegistryScript("HKCR { X = s 'unterminated }", {}, true), E_INVALIDARG);
  EXPECT_EQ(RunRegistryScript("HKCR { X = s '%NOPE%' }", {}, true), E_INVALIDARG);
}
