/*
 * Tests the XML library end to end: element trees are built in memory, written as tab-indented
 * CRLF text after a fixed declaration, and read back from buffers and files. Replacements of the
 * global operator new count heap bytes, so one test can show that adding many children costs
 * linear memory. A fixture gives each file test its own sandbox folder. TreeDocument and
 * kTreeBytes give one reference tree and its exact text, so save and load tests compare against
 * the same bytes. Further groups cover entity coding, attribute and text order, refused saves,
 * broken files moved aside, children unloaded to side files, and nesting limits.
 */
#include "xml/XmlDocument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/sandbox.h"

// The bytes this program asks of the heap while a test counts them.
std::atomic<bool> g_countHeap{false};
// Counted only while g_countHeap is true; a test resets it to zero before switching counting on.
// Relaxed ordering is used because the value is only a tally and publishes no other data.
std::atomic<std::uint64_t> g_heapBytes{0};

// Not inlined: the callers never see malloc and free meet across new and delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    // The requested size is counted, not the block malloc really hands out. A zero-byte request
    // asks malloc for one byte, so a distinct non-null pointer comes back as operator new
    // requires.
    if (g_countHeap.load(std::memory_order_relaxed)) g_heapBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The nothrow form counts the same way but returns malloc's null on failure instead of throwing.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_countHeap.load(std::memory_order_relaxed)) g_heapBytes.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Every new above gets its memory from malloc, so each delete form hands it to free. The default
// array forms forward to these, so array allocations are counted too.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
// The sized form ignores the size, since free needs none.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Sandbox;
using testsupport::WriteFile;

// Every saved document begins with this line. Tests build expected outputs by putting it in front
// of the element text.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

// The tree-file layout: a folder "docs" holding "a.txt", and a file "b&c".
std::unique_ptr<XmlDocument> TreeDocument() {
    // The root gets two fileitem children, and the first of them gets one child of its own.
    // Attributes are added in the order iF, t, h, N, P, F, which the written text must keep. The
    // '&' in "b&c" exercises escaping, and 12345678901 needs more than 32 bits.
    auto doc = std::make_unique<XmlDocument>();
    XmlElement* root = doc->SetRoot(std::make_unique<XmlElement>(nullptr, "Orvane"));
    // isFile is passed as int and size as int64_t, so both numeric AddVariable overloads are used
    // alongside the string one.
    auto item = [](XmlElement* parent, int isFile, const char* name, const char* hash,
                   const char* node, const char* path, std::int64_t size) {
        XmlElement* e = parent->AddChild("fileitem");
        e->AddVariable("iF", isFile);
        e->AddVariable("t", name);
        e->AddVariable("h", hash);
        e->AddVariable("N", node);
        e->AddVariable("P", path);
        e->AddVariable("F", size);
        return e;
    };
    // The folder item has empty h and N values and size 0, and it becomes the parent of a.txt.
    XmlElement* docs = item(root, 0, "docs", "", "", "\\docs", 0);
    item(docs, 1, "a.txt", "0cc175b9c0f1b6a831c399e269772661", "n1", "\\docs\\a.txt", 12345678901);
    item(root, 1, "b&c", "", "", "\\b&c", 4);
    return doc;
}

// One tab per nesting level and CRLF after each line. Elements without children close with "/>".
// '&' becomes &amp; in both t and P, while backslashes are written as they are.
const std::string kTreeBytes = std::string(kDeclaration) +
    "<Orvane>\r\n"
    "\t<fileitem iF=\"0\" t=\"docs\" h=\"\" N=\"\" P=\"\\docs\" F=\"0\">\r\n"
    "\t\t<fileitem iF=\"1\" t=\"a.txt\" h=\"0cc175b9c0f1b6a831c399e269772661\" N=\"n1\" "
    "P=\"\\docs\\a.txt\" F=\"12345678901\"/>\r\n"
    "\t</fileitem>\r\n"
    "\t<fileitem iF=\"1\" t=\"b&amp;c\" h=\"\" N=\"\" P=\"\\b&amp;c\" F=\"4\"/>\r\n"
    "</Orvane>\r\n";

// Reads attribute names by index in their stored order, so tests can compare orders directly.
std::vector<std::string> NamesOf(const XmlElement& e) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < e.VariableCount(); ++i) names.push_back(e.Variable(i)->GetName());
    return names;
}

// Files of a folder whose names contain `part`.
std::vector<std::string> FilesContaining(const fs::path& folder, const std::string& part) {
    std::vector<std::string> found;
    // The error_code overload makes a missing folder yield an empty list instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

// sandbox is declared before dir, so it is constructed first, which dir's initializer needs.
class XmlFiles : public ::testing::Test {
protected:
    Sandbox sandbox;
    fs::path dir = sandbox.Dir("data");
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }
};

// ------------------------------------------------------------------ layout

TEST_F(XmlFiles, TreeDocumentIsWrittenByteExactAndReadsBack) {
    // One pass covers saving, comparing bytes, loading, checking the tree and its parent links,
    // and saving again.
    const std::string path = PathOf("Tracer.txt");
    ASSERT_TRUE(TreeDocument()->Save(path));
    EXPECT_EQ(ReadFile(path), kTreeBytes);
    // A successful Save leaves no file with ".tmp-" in its name behind in the folder.
    EXPECT_TRUE(FilesContaining(dir, ".tmp-").empty());

    XmlDocument loaded(path);
    EXPECT_EQ(loaded.GetParseStatus(), XmlDocument::kLoaded);
    ASSERT_TRUE(loaded.IsValid());
    XmlElement* root = loaded.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "Orvane");
    ASSERT_EQ(root->ChildCount(), 2u);
    const XmlElement* docs = root->Child(0);
    // Attributes read from the file keep the order they were written in.
    EXPECT_EQ(NamesOf(*docs), (std::vector<std::string>{"iF", "t", "h", "N", "P", "F"}));
    ASSERT_EQ(docs->ChildCount(), 1u);
    const XmlElement* a = docs->Child(0);
    EXPECT_EQ(a->Parent(), docs);
    EXPECT_EQ(a->FindVariable("P")->GetValue(), "\\docs\\a.txt");
    // GetValueInt64 returns the full value beyond 32 bits.
    EXPECT_EQ(a->FindVariable("F")->GetValueInt64(), 12345678901);
    EXPECT_EQ(root->Child(1)->FindVariable("t")->GetValue(), "b&c");

    // Writing the loaded document again gives the same bytes.
    std::string again;
    // SaveToBuffer produces the same text Save wrote, so a load followed by a write is byte-exact.
    ASSERT_TRUE(loaded.SaveToBuffer(again));
    EXPECT_EQ(again, kTreeBytes);
}

// An element with no children or text is written as a single self-closed line, even when it is the
// root.
TEST(XmlLayout, EmptyRootIsOneLine) {
    XmlDocument doc;
    doc.SetRoot(std::make_unique<XmlElement>(nullptr, "Orvane"));
    std::string text;
    ASSERT_TRUE(doc.SaveToBuffer(text));
    EXPECT_EQ(text, std::string(kDeclaration) + "<Orvane/>\r\n");

    XmlElement one(nullptr, "UserInfo");
    one.AddVariable("UserName", "bob");
    std::string line;
    // Level 1 puts one tab in front, and the line still ends in CRLF.
    ASSERT_TRUE(one.Export(line, 1));
    EXPECT_EQ(line, "\t<UserInfo UserName=\"bob\"/>\r\n");
}

TEST(XmlLayout, AttributeOrderIsKeptAsWrittenAndAsRead) {
    // A null parent gives a standalone element.
    auto e = XmlElement::Parse(nullptr, "<Item z=\"1\" a=\"2\" m=\"3\" a2=\"4\"/>");
    ASSERT_TRUE(e);
    EXPECT_EQ(NamesOf(*e), (std::vector<std::string>{"z", "a", "m", "a2"}));
    e->AddVariable("b", "5");
    // InsertVariable at index 0 puts the new attribute in front of those already parsed, while
    // AddVariable appends after them.
    e->InsertVariable(0, std::make_unique<XmlVariable>("first", "0"));
    std::string text;
    ASSERT_TRUE(e->Export(text, 0));
    EXPECT_EQ(text, "<Item first=\"0\" z=\"1\" a=\"2\" m=\"3\" a2=\"4\" b=\"5\"/>\r\n");
}

// Comments, content and CDATA are records kept in sequence with the children, and each is written
// on its own indented line in the order added.
TEST(XmlLayout, TextRecordsKeepTheirPlacesAmongChildren) {
    XmlElement e(nullptr, "e");
    e.AddComment("before");
    e.AddChild("c0");
    e.AddContent("  padded text ");
    e.AddCData("<raw & data>");
    e.AddChild("c1");
    e.AddComment("end");
    std::string text;
    ASSERT_TRUE(e.Export(text, 0));
    // Only the spaces at the edges of the content are written as &#32;: two in front and one at
    // the end. The inner space stays literal, so reading back can tell edge spaces from layout.
    // CDATA is written raw.
    const std::string expected =
        "<e>\r\n"
        "\t<!--before-->\r\n"
        "\t<c0/>\r\n"
        "\t&#32;&#32;padded text&#32;\r\n"
        "\t<![CDATA[<raw & data>]]>\r\n"
        "\t<c1/>\r\n"
        "\t<!--end-->\r\n"
        "</e>\r\n";
    EXPECT_EQ(text, expected);

    // Reading the output restores the edge spaces and the raw CDATA text, and exporting again
    // gives the same bytes.
    auto back = XmlElement::Parse(nullptr, text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetContentText(0), "  padded text ");
    EXPECT_EQ(back->CData(0)->Text(), "<raw & data>");
    std::string again;
    ASSERT_TRUE(back->Export(again, 0));
    EXPECT_EQ(again, expected);

    // A child inserted before c1 keeps the records that stood before c1 in front of it.
    back->InsertChild(1, std::make_unique<XmlElement>(nullptr, "new"));
    back->RemoveChild(0);
    std::string edited;
    ASSERT_TRUE(back->Export(edited, 0));
    EXPECT_EQ(edited,
              "<e>\r\n\t<!--before-->\r\n\t&#32;&#32;padded text&#32;\r\n"
              "\t<![CDATA[<raw & data>]]>\r\n\t<new/>\r\n\t<c1/>\r\n\t<!--end-->\r\n</e>\r\n");
}

// SetIndent(true, 2) indents with two spaces per level instead of a tab. The child carries its own
// setting, so at level 1 the parent gets 2 spaces and the child 4.
TEST(XmlLayout, IndentationFollowsTheElementsSetting) {
    XmlElement e(nullptr, "e");
    e.SetIndent(true, 2);
    e.AddChild("c")->SetIndent(true, 2);
    std::string text;
    ASSERT_TRUE(e.Export(text, 1));
    EXPECT_EQ(text, "  <e>\r\n    <c/>\r\n  </e>\r\n");
}

// ---------------------------------------------------------------- entities

TEST(XmlEntities, EncodingAlwaysEscapesTheAmpersand) {
    // stored is the EncodedValue. '&' is always escaped, even when it already starts a reference
    // such as &#38; or &amp;, so GetValue returns the text exactly as set.
    struct Case {
        const char* value;
        const char* stored;
    } cases[] = {
        {"a<b&c\"\"", "a&lt;b&amp;c&quot;&quot;"},
        {"a&#38;b", "a&amp;#38;b"},
        {"it's > 0", "it&apos;s &gt; 0"},
        {"&amp;", "&amp;amp;"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        XmlVariable v("name", c.value);
        EXPECT_EQ(v.EncodedValue(), c.stored) << c.value;
        EXPECT_EQ(v.GetValue(), c.value);
        // With a null output, EncodeEntities only returns the encoded length, for example 5 for
        // "plain".
        EXPECT_EQ(EncodeEntities(c.value, nullptr), std::string(c.stored).size());
    }
}

// Named and numeric references become UTF-8, hex and decimal forms of the same number decode
// alike, and a surrogate pair written as two references joins into one four-byte sequence. A lone
// surrogate, zero, an empty number, a value above the Unicode range, a missing ';', an unknown
// name and a bare '&' are all left as written.
TEST(XmlEntities, DecodingHandlesNamedAndNumericReferences) {
    struct Case {
        const char* encoded;
        const char* decoded;
    } cases[] = {
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&#x4E2D;", "\xE4\xB8\xAD"},
        {"&#20013;", "\xE4\xB8\xAD"},
        {"&#65;&#x42;", "AB"},
        {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        // Not decodable: kept as written.
        {"&#xD83D;", "&#xD83D;"},
        {"&#0;", "&#0;"},
        {"&#;", "&#;"},
        {"&#x110000;", "&#x110000;"},
        {"&#12", "&#12"},
        {"&bogus; a&b &", "&bogus; a&b &"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeEntities(c.encoded), c.decoded) << c.encoded;
}

// The values include markup, a literal reference, multibyte UTF-8, CRLF, a tab, edge spaces, the
// empty string and single quotes. Each must come back unchanged after a save and load.
TEST_F(XmlFiles, ValuesRoundTripThroughAFile) {
    const std::vector<std::string> values = {
        "a<b&c\"\"", "a&#38;b", "&#x4E2D;", "\xE4\xB8\xAD\xE6\x96\x87", "line1\r\nline2",
        "tab\there", " edges ", "", "'single'",
    };
    XmlDocument doc;
    XmlElement* root = doc.SetRoot(std::make_unique<XmlElement>(nullptr, "Orvane"));
    for (const std::string& v : values) root->AddChild("Item")->AddVariable("File", v);
    const std::string path = PathOf("history.txt");
    ASSERT_TRUE(doc.Save(path));
    // The '&' of the literal "&#38;" is stored escaped, so loading does not turn it into a
    // character.
    EXPECT_NE(ReadFile(path).find("a&amp;#38;b"), std::string::npos);

    XmlDocument back(path);
    ASSERT_EQ(back.GetParseStatus(), XmlDocument::kLoaded);
    ASSERT_EQ(back.Root()->ChildCount(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(back.Root()->Child(i)->Variable(0)->GetValue(), values[i]);
}

// The parser accepts single-quoted values and a bare '&'. The writer always uses double quotes and
// escapes both '"' and '&'.
TEST(XmlEntities, HandWrittenValuesAreKeptReadable) {
    // A bare '&' and a '"' inside single quotes are written back well-formed.
    auto e = XmlElement::Parse(nullptr, "<e a='say \"hi\"' b=\"x&y\"/>");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->FindVariable("a")->GetValue(), "say \"hi\"");
    EXPECT_EQ(e->FindVariable("b")->GetValue(), "x&y");
    std::string text;
    ASSERT_TRUE(e->Export(text, 0));
    EXPECT_EQ(text, "<e a=\"say &quot;hi&quot;\" b=\"x&amp;y\"/>\r\n");
}

TEST(XmlVariables, GetInt64ReadsCIntegers) {
    // The cases show C integer rules: a 0x prefix means hex, a leading 0 means octal, leading
    // blanks are skipped, reading stops at the first non-digit, no digits give 0, and INT64_MAX is
    // read whole.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"12345678901", 12345678901}, {"-5", -5}, {"0x10", 16}, {"010", 8}, {" 42", 42},
        {"12abc", 12}, {"abc", 0}, {"", 0}, {"9223372036854775807", INT64_MAX},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(XmlVariable("F", text).GetInt64(), value) << text;
    XmlVariable v("F", "x");
    // SetValue with an int64_t stores decimal text, sign included.
    v.SetValue(std::int64_t{-12345678901});
    EXPECT_EQ(v.EncodedValue(), "-12345678901");
}

// Both arrays start with 20 slots and grow by 20 only when full. GrowVariables returns the free
// slots: 20 on an empty element without growing, then 20 again after 20 additions, when the
// capacity becomes 40.
TEST(XmlElements, ArraysGrowByTwenty) {
    XmlElement e(nullptr, "e");
    EXPECT_EQ(e.VariableCapacity(), 20u);
    EXPECT_EQ(e.ChildCapacity(), 20u);
    EXPECT_EQ(e.GrowVariables(), 20u);
    for (int i = 0; i < 20; ++i) e.AddVariable("v" + std::to_string(i), std::int64_t{i});
    EXPECT_EQ(e.VariableCapacity(), 20u);
    EXPECT_EQ(e.GrowVariables(), 20u);  // full: grown to 40, 20 free
    e.AddVariable("v20", std::int64_t{20});
    EXPECT_EQ(e.VariableCapacity(), 40u);
    EXPECT_EQ(e.VariableCount(), 21u);
    EXPECT_EQ(e.Variable(20)->GetName(), "v20");
    // An added variable records the element that holds it.
    EXPECT_EQ(e.Variable(20)->Owner(), &e);
    for (int i = 0; i < 21; ++i) e.AddChild("c");
    EXPECT_EQ(e.ChildCapacity(), 40u);
}

// An element of many children (the history file holds one per finished item) is built in
// linear work: the capacity the grow operations report keeps its steps of 20, but the
// storage under it does not move every pointer at each step. Measured in heap bytes asked
// for, which steps of 20 make quadratic.
TEST(XmlElements, ManyChildrenCostLinearHeap) {
    constexpr int kChildren = 50000;
    XmlElement root(nullptr, "Orvane");
    root.AddChild("Item");
    // Counting starts after the first child, so only the 49999 further additions are measured.
    g_heapBytes = 0;
    g_countHeap = true;
    for (int i = 1; i < kChildren; ++i) root.AddChild("Item");
    g_countHeap = false;
    EXPECT_EQ(root.ChildCount(), static_cast<std::size_t>(kChildren));
    // 50000 is a multiple of 20, so 2500 steps of 20 make the reported capacity equal to the
    // count.
    EXPECT_EQ(root.ChildCapacity(), static_cast<std::size_t>(kChildren));  // still steps of 20
    // Each child: its element and the first blocks of its arrays (under 1 KiB); the root's
    // storage adds less than as much again.
    EXPECT_LE(g_heapBytes.load(), std::uint64_t{2048} * kChildren);
}

TEST(XmlElements, UnwritableTextsAreRefusedNotWrittenBroken) {
    XmlElement e(nullptr, "e");
    // Add functions return nullptr for text that could not be written back: a comment holding
    // "-->", CDATA holding "]]>", or content with a zero byte.
    EXPECT_EQ(e.AddComment("a-->b"), nullptr);
    EXPECT_EQ(e.AddCData("x]]>y"), nullptr);
    EXPECT_EQ(e.AddContent(std::string("a\0b", 3)), nullptr);
    std::string text;
    struct Case {
        const char* what;
        std::function<void(XmlElement&)> spoil;
    } cases[] = {
        {"blank in element name", [](XmlElement& x) { x.SetName("two words"); }},
        {"empty element name", [](XmlElement& x) { x.SetName(""); }},
        {"slash in variable name", [](XmlElement& x) { x.AddVariable("a/b", "1"); }},
        {"zero byte in value", [](XmlElement& x) { x.AddVariable("a", std::string("1\0" "2", 3)); }},
    };
    // Each case spoils a child below the root in one way. SaveToBuffer must then fail without
    // touching the buffer, so output is only assigned when the whole text is written.
    for (const Case& c : cases) {
        XmlDocument doc;
        c.spoil(*doc.SetRoot(std::make_unique<XmlElement>(nullptr, "Orvane"))->AddChild("x"));
        std::string out = "untouched";
        EXPECT_FALSE(doc.SaveToBuffer(out)) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }
}

TEST(XmlElements, ParseTakesExactlyOneElement) {
    // Parse takes exactly one element. Text after the child becomes content record 0, and the
    // child counts as one element.
    auto e = XmlElement::Parse(nullptr, "<a x=\"1\"><b/>text</a>");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetName(), "a");
    EXPECT_EQ(e->ChildCount(), 1u);
    EXPECT_EQ(e->GetContentText(0), "text");
    EXPECT_TRUE(e->IsValid());
    // Parse fails on two top-level elements, non-XML, an unclosed or mismatched tag, and empty
    // input.
    for (const char* bad : {"<a/><b/>", "not xml", "<a>", "<a></b>", ""})
        EXPECT_FALSE(XmlElement::Parse(nullptr, bad)) << bad;
    XmlElement nameless(nullptr, "");
    // An element with an empty name does not validate.
    EXPECT_FALSE(nameless.IsValid());
}

// ----------------------------------------------------------------- loading

TEST_F(XmlFiles, MissingOrEmptyFileGivesAnEmptyRoot) {
    // A missing file and an empty file load alike, with status kLoaded, an empty element named
    // "root", the default declaration and nothing set aside. The empty file itself is not removed.
    WriteFile(dir / "empty.txt", "");
    for (const char* name : {"missing.txt", "empty.txt"}) {
        XmlDocument doc(PathOf(name));
        EXPECT_EQ(doc.GetParseStatus(), XmlDocument::kLoaded) << name;
        ASSERT_NE(doc.Root(), nullptr);
        EXPECT_EQ(doc.Root()->GetName(), "root");
        EXPECT_EQ(doc.Root()->ChildCount(), 0u);
        EXPECT_EQ(doc.Header().Declaration(), XmlHeader::kDefaultDeclaration);
        EXPECT_TRUE(doc.KeptAsidePath().empty());
    }
    EXPECT_TRUE(fs::exists(dir / "empty.txt"));
}

TEST_F(XmlFiles, IncompleteDocumentsGetStatusOne) {
    // With no declaration the elements are still read, but the status is kIncomplete and the
    // default declaration is used.
    WriteFile(dir / "nodecl.txt", "<Orvane><UserInfo UserName=\"a\"/></Orvane>");
    XmlDocument noDeclaration(PathOf("nodecl.txt"));
    EXPECT_EQ(noDeclaration.GetParseStatus(), XmlDocument::kIncomplete);
    EXPECT_EQ(noDeclaration.Header().Declaration(), XmlHeader::kDefaultDeclaration);
    EXPECT_EQ(noDeclaration.Root()->ChildCount(), 1u);

    // A declaration without an element is also kIncomplete, with an empty "root". Neither case
    // moves the file aside.
    WriteFile(dir / "declonly.txt", kDeclaration);
    XmlDocument noElement(PathOf("declonly.txt"));
    EXPECT_EQ(noElement.GetParseStatus(), XmlDocument::kIncomplete);
    EXPECT_EQ(noElement.Root()->GetName(), "root");
    EXPECT_TRUE(noElement.KeptAsidePath().empty());
}

TEST_F(XmlFiles, TruncatedOrMalformedFileIsKeptAsideAndTreatedAsMissing) {
    // The third cut drops the last 11 bytes, exactly "</Orvane>\r\n" (9 + 2), so only the root's
    // end tag is missing.
    const std::string cuts[] = {
        kTreeBytes.substr(0, 20),                         // inside the declaration
        kTreeBytes.substr(0, kTreeBytes.size() / 2),      // inside an element
        kTreeBytes.substr(0, kTreeBytes.size() - 11),     // the root's end tag missing
        std::string(kDeclaration) + "<Orvane><a></b></Orvane>\r\n",  // mismatched tags
        std::string(kDeclaration) + "<Orvane/><Orvane/>\r\n",        // two roots
        std::string(kDeclaration) + "<Orvane a=1/>\r\n",             // unquoted value
    };
    // The same path is used for every case. The previous bad file has already been moved off it,
    // so each write starts fresh.
    for (const std::string& bytes : cuts) {
        const std::string path = PathOf("Tracer.txt");
        WriteFile(path, bytes);
        XmlDocument doc(path);
        EXPECT_EQ(doc.GetParseStatus(), XmlDocument::kParseError) << bytes;
        ASSERT_NE(doc.Root(), nullptr);
        EXPECT_EQ(doc.Root()->ChildCount(), 0u);
        EXPECT_TRUE(doc.IsValid());
        ASSERT_FALSE(doc.KeptAsidePath().empty()) << bytes;
        EXPECT_FALSE(fs::exists(path));
        // The renamed file holds the broken bytes unchanged, under a name starting with the path
        // plus ".bad-".
        EXPECT_EQ(ReadFile(doc.KeptAsidePath()), bytes);
        EXPECT_EQ(doc.KeptAsidePath().rfind(path + ".bad-", 0), 0u);
    }
    // Each bad file got its own side name; none was overwritten.
    EXPECT_EQ(FilesContaining(dir, "Tracer.txt.bad-").size(), std::size(cuts));
}

TEST_F(XmlFiles, ByteOrderMarkAndHeaderItemsAreRead) {
    // A three-byte mark comes before the declaration, with a DOCTYPE and a comment ahead of the
    // root and a comment after it.
    const std::string text = "\xEF\xBB\xBF" + std::string(kDeclaration) +
                             "<!DOCTYPE Orvane>\r\n<!--made by hand-->\r\n<Orvane/>\r\n<!--after-->\r\n";
    WriteFile(dir / "h.txt", text);
    XmlDocument doc(PathOf("h.txt"));
    ASSERT_EQ(doc.GetParseStatus(), XmlDocument::kLoaded);
    // The DOCTYPE is kept without its "<!" and ">". Comments before and after the root are kept
    // apart.
    EXPECT_EQ(doc.Header().DocType(), "DOCTYPE Orvane");
    EXPECT_EQ(doc.Header().CommentsBefore(), std::vector<std::string>{"made by hand"});
    EXPECT_EQ(doc.Header().CommentsAfter(), std::vector<std::string>{"after"});
    std::string again;
    ASSERT_TRUE(doc.SaveToBuffer(again));
    // substr(3) drops the three-byte mark, which saving does not write.
    EXPECT_EQ(again, text.substr(3));  // written without the mark
}

TEST_F(XmlFiles, Utf16PathsAreConvertedAtTheEdge) {
    // The UTF-16 overloads take a path built from a non-ASCII UTF-8 name and save to that same
    // UTF-8 name on disk.
    const std::u16string path = plat::ToUtf16(PathOf("\xE5\x90\x8C\xE6\xAD\xA5.txt"));
    ASSERT_TRUE(TreeDocument()->Save(path));
    EXPECT_EQ(ReadFile(dir / "\xE5\x90\x8C\xE6\xAD\xA5.txt"), kTreeBytes);
    XmlDocument doc(path);
    // A document opened through a UTF-16 path reports WideNames.
    EXPECT_TRUE(doc.WideNames());
    EXPECT_EQ(doc.GetParseStatus(), XmlDocument::kLoaded);
    EXPECT_EQ(doc.Root()->ChildCount(), 2u);
    // A path with an unpaired surrogate cannot be converted, so Save returns false.
    EXPECT_FALSE(doc.Save(std::u16string(u"/bad\xD800name")));
}

// ------------------------------------------------------------------ saving

TEST_F(XmlFiles, FailedSaveIsReportedAndLeavesTheOldFile) {
    // Each target makes the save fail in a different way, and each must be reported as false.
    WriteFile(dir / "plainfile", "x");
    fs::create_directories(dir / "target-is-folder");
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"folder missing", PathOf("no-such-account/Tracer.txt")},
        {"parent is a file", PathOf("plainfile/Tracer.txt")},
        {"target is a folder", PathOf("target-is-folder")},
        {"read-only file system", "/proc/dravik-xml-test.txt"},
        {"no path", ""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(TreeDocument()->Save(c.path)) << c.what;
    }
    // A failed save leaves an existing folder in place and no temporary behind.
    EXPECT_TRUE(fs::is_directory(dir / "target-is-folder"));
    EXPECT_TRUE(FilesContaining(dir, ".tmp-").empty());
    // A default-constructed document has no path, so Save without arguments fails.
    EXPECT_FALSE(XmlDocument().Save());  // a document without a path
}

TEST_F(XmlFiles, SaveIntoReadOnlyFolderFailsAndKeepsTheFile) {
    const fs::path folder = sandbox.Dir("readonly");
    const std::string path = (folder / "UserInfo.txt").string();
    WriteFile(path, "old");
    // Mode 0555 removes write permission from the folder. access then tells whether that actually
    // restricts this user, since root is not restricted.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const bool restricted = ::access(folder.c_str(), W_OK) != 0;
    const bool saved = TreeDocument()->Save(path);
    ::chmod(folder.c_str(), 0755);
    if (!restricted) GTEST_SKIP() << "permissions do not restrict this user (root)";
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_TRUE(FilesContaining(folder, ".tmp-").empty());
}

TEST_F(XmlFiles, SaveReplacesTheWholeFile) {
    const std::string path = PathOf("Server.txt");
    // The old 100000-byte file is far longer than the new text, so a leftover tail would show if
    // the file were rewritten in place.
    WriteFile(path, std::string(100000, 'x'));
    ASSERT_TRUE(TreeDocument()->Save(path));
    EXPECT_EQ(ReadFile(path), kTreeBytes);
    EXPECT_TRUE(FilesContaining(dir, ".tmp-").empty());
}

TEST_F(XmlFiles, SaveOnCloseWritesBackToTheOwnPath) {
    const std::string path = PathOf("state.txt");
    {
        // The second constructor argument makes the destructor save back to the path the document
        // was opened with.
        XmlDocument doc(path, true);
        doc.SetRoot(std::make_unique<XmlElement>(nullptr, "Orvane"))->AddChild("Item");
    }
    EXPECT_EQ(ReadFile(path), std::string(kDeclaration) + "<Orvane>\r\n\t<Item/>\r\n</Orvane>\r\n");

    XmlDocument plain(path);
    plain.Root()->AddChild("More");
    // Close returns true and drops the root. This document was opened without save-on-close, so
    // the file still lacks "More".
    EXPECT_TRUE(plain.Close());
    EXPECT_EQ(plain.Root(), nullptr);
    EXPECT_EQ(ReadFile(path), std::string(kDeclaration) + "<Orvane>\r\n\t<Item/>\r\n</Orvane>\r\n");
}

TEST(XmlSave, TransformSeesTheWholeText) {
    struct Upper : XmlTextTransform {
        // The transform receives the whole text at once. The returned count tells how many bytes
        // of out are kept: text.size() here, so the appended tail is dropped.
        std::size_t Transform(std::string_view text, std::string& out) override {
            out.assign(text);
            for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            out += "ignored tail";
            return text.size();
        }
    } upper;
    XmlDocument doc;
    doc.SetRoot(std::make_unique<XmlElement>(nullptr, "a"));
    std::string text;
    ASSERT_TRUE(doc.SaveToBuffer(text, &upper));
    EXPECT_EQ(text, "<?XML VERSION=\"1.0\" ENCODING=\"UTF-8\" STANDALONE=\"YES\" ?>\r\n<A/>\r\n");
}

// --------------------------------------------------------- other exports

TEST(XmlExport, KeysAndValuesNumberContentsAndCDataTogether) {
    // Keys are joined path segments plus the name. Variables use "V" and their name, comments "C"
    // and an index, content and CDATA share one "D" numbering, and each child adds an "E" segment.
    // Values arrive decoded.
    struct Keys : XmlKeyTarget {
        std::map<std::string, std::string> values;
        bool SetString(const std::vector<std::string>& path, const std::string& name,
                       const std::string& value) override {
            std::string key;
            for (const auto& p : path) key += p + "/";
            values[key + name] = value;
            return true;
        }
    } keys;
    XmlElement e(nullptr, "e");
    e.AddVariable("a", "x&y");
    e.AddComment("note");
    e.AddContent("text");
    e.AddCData("raw");
    e.AddChild("c")->AddVariable("b", "1");
    ASSERT_TRUE(e.Export(keys));
    EXPECT_EQ(keys.values, (std::map<std::string, std::string>{
                               {"Va", "x&y"}, {"C0", "note"}, {"D0", "text"}, {"D1", "raw"},
                               {"E0/Vb", "1"}}));
}

TEST_F(XmlFiles, UnloadedChildrenAreWrittenFromTheirFilesAndCleanedUpOnClose) {
    const std::string path = PathOf("big.txt");
    auto doc = TreeDocument();
    ASSERT_TRUE(doc->Save(path));
    XmlDocument loaded(path);
    XmlElement* root = loaded.Root();
    // Child 0 is written to the side file "<path>.<index>.xmltmp" and its subtree is emptied in
    // memory.
    ASSERT_TRUE(loaded.UnloadChild(*root, 0));
    const fs::path temp = dir / "big.txt.0.xmltmp";
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_TRUE(root->Child(0)->IsUnloaded());
    EXPECT_EQ(root->Child(0)->ChildCount(), 0u);

    std::string text;
    // Saving reads the unloaded child back from its side file, so the text matches the full tree.
    ASSERT_TRUE(loaded.SaveToBuffer(text));
    EXPECT_EQ(text, kTreeBytes);

    // Reloading rebuilds the subtree and sets the parent link of each restored child.
    ASSERT_TRUE(root->ReloadChild(0));
    EXPECT_FALSE(root->Child(0)->IsUnloaded());
    ASSERT_EQ(root->Child(0)->ChildCount(), 1u);
    EXPECT_EQ(root->Child(0)->Child(0)->Parent(), root->Child(0));
    EXPECT_EQ(root->Child(0)->Child(0)->FindVariable("t")->GetValue(), "a.txt");

    // Unloading a grandchild joins both indices into the name, giving "0-0". Close removes every
    // side file.
    ASSERT_TRUE(loaded.UnloadChild(*root->Child(0), 0));
    EXPECT_TRUE(fs::exists(dir / "big.txt.0-0.xmltmp"));
    loaded.Close();
    EXPECT_TRUE(FilesContaining(dir, ".xmltmp").empty());
    XmlElement parent(nullptr, "p");
    parent.AddChild("c");
    // A document without a path has no folder for a side file, so unloading fails.
    EXPECT_FALSE(XmlDocument().UnloadChild(parent, 0));  // no file to put it beside
}

// ------------------------------------------------------------------ nesting

// `depth` elements, each inside the one before.
std::string Nested(std::size_t depth) {
    // Each depth opens before anything closes, for example 2 gives "<e><e></e></e>".
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<e>";
    for (std::size_t i = 0; i < depth; ++i) text += "</e>";
    return text;
}

TEST(XmlNesting, TextsNestedBeyondTheLimitAreParseErrorsNotCrashes) {
    struct Case {
        const char* name;
        std::string text;
        bool parses;
        bool oneElement = true;  // nothing but one element (what XmlElement::Parse takes)
    };
    // Nothing inside comments, CDATA, quoted attribute values or processing instructions counts
    // toward nesting, however many "<e>" it holds.
    std::string flat = "<r><!--";  // markup that does not nest, however much of it
    for (int i = 0; i < 10000; ++i) flat += "<e>";
    flat += "--><![CDATA[";
    for (int i = 0; i < 10000; ++i) flat += "<e>";
    flat += "]]>";
    for (int i = 0; i < 10000; ++i) flat += "<e a=\"<e>\" b='/>'/><?pi <e>?>";
    flat += "</r>";
    // Exactly kMaxNesting levels parse, and one more does not. Huge or unclosed inputs must fail
    // as parse errors. A DOCTYPE is not an element, so Parse refuses that last text even though it
    // loads.
    const Case cases[] = {
        {"at the limit", Nested(XmlDocument::kMaxNesting), true},
        {"one level beyond", Nested(XmlDocument::kMaxNesting + 1), false},
        {"a hostile state file", Nested(100000), false},
        {"unclosed", std::string(100000, '<') + std::string(100000, 'e'), false},
        {"opened only", [] {
             std::string text;
             for (int i = 0; i < 100000; ++i) text += "<e>";
             return text;
         }(), false},
        {"wide but flat", flat, true},
        {"a DOCTYPE subset holds no elements",
         "<!DOCTYPE r [" + std::string(10000, '[') + "<e>" + std::string(10000, ']') + "]>" + Nested(3), true, false},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        // LoadFromText's return value agrees with the status it sets.
        EXPECT_EQ(doc.LoadFromText(std::string(kDeclaration) + c.text), c.parses) << c.name;
        EXPECT_EQ(doc.GetParseStatus(), c.parses ? XmlDocument::kLoaded : XmlDocument::kParseError) << c.name;
        EXPECT_EQ(XmlElement::Parse(nullptr, c.text) != nullptr, c.parses && c.oneElement) << c.name;
    }
}

// Building, writing, exporting and destroying a chain 100000 levels deep must all finish.
TEST(XmlNesting, AnyDepthIsWrittenWithBoundedIndentationAndDestroyed) {
    constexpr std::size_t kDepth = 100000;
    XmlDocument doc;
    XmlElement* element = doc.SetRoot(std::make_unique<XmlElement>(nullptr, "r"));
    for (std::size_t i = 0; i < kDepth; ++i) {
        element = element->AddChild("e");
        element->AddVariable("i", static_cast<std::int64_t>(i));
    }
    element->AddContent("leaf");
    ASSERT_TRUE(doc.Root()->IsValid());

    std::string text;
    ASSERT_TRUE(doc.SaveToBuffer(text));
    // Every line holds at most kMaxIndentLevels tabs: the text grows with the depth only.
    std::vector<std::size_t> indents;
    // Starts after the declaration line and counts the tabs at the start of each line. The text
    // ends in CRLF, so the last step lands on text.size().
    for (std::size_t at = text.find("\r\n") + 2; at < text.size(); at = text.find("\r\n", at) + 2)
        indents.push_back(text.find_first_not_of('\t', at) - at);
    // The lines are kDepth + 1 opening tags (r plus each e), one leaf line and kDepth + 1 closing
    // tags.
    ASSERT_EQ(indents.size(), 2 * (kDepth + 1) + 1);
    for (std::size_t level = 0; level < indents.size(); ++level) {
        // A line's nesting is its distance from the nearer end, so the leaf line in the middle is
        // at kDepth + 1.
        const std::size_t nesting = std::min(level, indents.size() - 1 - level);  // open, leaf, close
        ASSERT_EQ(indents[level], std::min<std::size_t>(nesting, XmlElement::kMaxIndentLevels)) << level;
    }
    // With indentation capped, each line stays under kMaxIndentLevels + 32 bytes.
    EXPECT_LT(text.size(), (kDepth + 1) * 2 * (XmlElement::kMaxIndentLevels + 32));

    struct Count : XmlKeyTarget {
        std::size_t values = 0;
        bool SetString(const std::vector<std::string>&, const std::string&, const std::string&) override {
            ++values;
            return true;
        }
    } keys;
    ASSERT_TRUE(doc.Root()->Export(keys));
    // One value per "i" variable plus the leaf content gives kDepth + 1.
    EXPECT_EQ(keys.values, kDepth + 1);
}

TEST(XmlNesting, CappedIndentationReadsBackTheSameTree) {
    // Ten levels beyond the cap share the same indentation. Whitespace between tags does not shape
    // the tree, so it reads back as the same nesting.
    const std::size_t depth = XmlElement::kMaxIndentLevels + 10;
    XmlDocument doc;
    XmlElement* element = doc.SetRoot(std::make_unique<XmlElement>(nullptr, "r"));
    for (std::size_t i = 0; i < depth; ++i) element = element->AddChild("e");
    element->AddVariable("v", "deep");
    std::string text;
    ASSERT_TRUE(doc.SaveToBuffer(text));
    XmlDocument back;
    ASSERT_TRUE(back.LoadFromText(text));
    const XmlElement* walk = back.Root();
    for (std::size_t i = 0; i < depth; ++i) {
        ASSERT_EQ(walk->ChildCount(), 1u) << i;
        walk = walk->Child(0);
    }
    EXPECT_EQ(walk->FindVariable("v")->GetValue(), "deep");
    std::string again;
    ASSERT_TRUE(back.SaveToBuffer(again));
    // Saving the loaded tree again reproduces the capped text byte for byte.
    EXPECT_EQ(again, text);
}

}  // namespace
