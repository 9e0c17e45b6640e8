/*
 * Turns libyaml's events into flat arrays: records for nodes, children for their links, and text
 * for scalar contents. run() feeds each event to handle(); finished nodes wait in m_pending until
 * close() gathers those of the innermost frame into one run of children, so a parent's record
 * comes after its children's. Nodes refer to each other by 32-bit index, which lets an alias reuse
 * an existing one. Key indexes are built last, and YamlDocument then holds the finished storage.
 */
#include "engine/YamlDocument.h"

#include "engine/YamlStorage.h"

#include <yaml.h>

#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessiv {

using yaml_detail::Record;
using yaml_detail::Storage;

namespace {

// Mappings with more pairs than this get a key index after parsing.
constexpr std::uint32_t kIndexedPairs = 16;
// libyaml's scanner looks at every open flow level for each token, so its work
// grows with the square of flow nesting; real documents stay a few levels deep.
constexpr std::uint32_t kMaxFlowDepth = 1000;
// The sum of the open flow levels over all events, which is what that scanner
// work amounts to: a few million for any real document of 2 MiB, while a
// thousand collections nested 999 deep would cost about 10^9 and seconds.
constexpr std::uint64_t kMaxFlowWork = 32 * 1024 * 1024;

// Good for one run(), which moves the storage out. Open collections sit on m_frames rather than on
// the call stack.
class Parser {
public:
    explicit Parser(std::string_view input) {
        if (!yaml_parser_initialize(&m_parser)) throw YamlError("out of memory");
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        // UTF-8 only: without this libyaml would honour a UTF-16 byte order mark.
        yaml_parser_set_encoding(&m_parser, YAML_UTF8_ENCODING);
        // Nearly every node takes two bytes of input or more, so these seldom
        // grow; reserving costs no memory until it is used.
        const std::size_t maxNodes = input.size() / 2 + 2;
        m_storage->text.reserve(input.size());
        m_storage->records.reserve(maxNodes);
        m_storage->children.reserve(maxNodes);
        m_pending.reserve(maxNodes);
        m_frames.reserve(maxNodes);
    }
    ~Parser() { yaml_parser_delete(&m_parser); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    std::pair<std::shared_ptr<Storage>, std::optional<std::uint32_t>> run() {
        bool done = false;
        while (!done) {
            yaml_event_t event;
            if (!yaml_parser_parse(&m_parser, &event)) throw YamlError(parserProblem());
            // From here the event owns memory of libyaml's, so it is deleted on the throwing path
            // as well.
            try {
                // Adds the depth before the event takes effect. For [[a]] the two starts add 0 and
                // 1, the scalar 2 and the two ends 2 and 1, 6 in all; block collections add
                // nothing of their own.
                m_flowWork += m_flowDepth;
                if (m_flowWork > kMaxFlowWork) throw YamlError("flow collections nested too deeply");
                done = handle(event);
            } catch (...) {
                yaml_event_delete(&event);
                throw;
            }
            yaml_event_delete(&event);
        }
        buildKeyIndexes();
        return {std::move(m_storage), m_root};
    }

private:
    // An open collection. Its children are the m_pending entries from firstPending to the end.
    struct Frame {
        std::uint32_t firstPending;
        YamlNode::Kind kind;
        YamlTag tag;
        std::int32_t anchor;  // index into m_openAnchors, or -1
        bool flow;
    };

    bool handle(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
                return true;
            case YAML_DOCUMENT_START_EVENT:
                if (++m_documents > 1) throw YamlError("more than one document");
                return false;
            case YAML_SCALAR_EVENT:
                scalar(event);
                return false;
            case YAML_SEQUENCE_START_EVENT:
                open(YamlNode::Kind::sequence, event.data.sequence_start.tag, event.data.sequence_start.anchor,
                     event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
                return false;
            case YAML_MAPPING_START_EVENT:
                open(YamlNode::Kind::mapping, event.data.mapping_start.tag, event.data.mapping_start.anchor,
                     event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
                return false;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                close();
                return false;
            case YAML_ALIAS_EVENT:
                alias(text(event.data.alias.anchor));
                return false;
            default:
                return false;
        }
    }

    static std::string_view text(const yaml_char_t* value) {
        return value ? std::string_view(reinterpret_cast<const char*>(value)) : std::string_view();
    }

    void scalar(const yaml_event_t& event) {
        const auto& data = event.data.scalar;
        const std::string_view value(reinterpret_cast<const char*>(data.value), data.length);
        YamlTag tag;
        // An explicit tag decides first. Without one, only a plain scalar is resolved by its
        // content, so a quoted or block scalar stays text whatever it spells.
        if (data.tag) {
            tag = YamlResolver::explicitScalarTag(text(data.tag));
        } else if (data.style == YAML_PLAIN_SCALAR_STYLE) {
            tag = YamlResolver::resolvePlain(value);
        } else {
            tag = YamlTag::text;
        }
        const std::uint32_t offset = checkedSize(m_storage->text.size());
        m_storage->text.append(value);
        const std::uint32_t index = add({YamlNode::Kind::scalar, tag, offset, checkedSize(value.size())});
        // A scalar cannot contain an alias, so its anchor is usable at once. A reused name takes
        // the newer node, while aliases already attached keep the older index.
        if (data.anchor) m_anchors[std::string(text(data.anchor))] = index;
        attach(index);
    }

    void open(YamlNode::Kind kind, const yaml_char_t* tagName, const yaml_char_t* anchor, bool flow) {
        if (flow && ++m_flowDepth > kMaxFlowDepth) throw YamlError("flow collections nested too deeply");
        const YamlTag kindTag = kind == YamlNode::Kind::mapping ? YamlTag::mapping : YamlTag::sequence;
        const YamlTag tag = tagName ? YamlResolver::explicitCollectionTag(text(tagName), kindTag) : kindTag;
        std::int32_t anchorSlot = -1;
        if (anchor) {
            const std::string name(text(anchor));
            // A count rather than a flag, since the same name can be open twice, as in &a [&a
            // [x]].
            ++m_unfinished[name];
            anchorSlot = std::int32_t(m_openAnchors.size());
            m_openAnchors.push_back(name);
        }
        m_frames.push_back({checkedSize(m_pending.size()), kind, tag, anchorSlot, flow});
    }

    void close() {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (frame.flow) --m_flowDepth;
        // For a: [1, 2], with the scalars at records 0 to 2, the sequence closes with m_pending at
        // 0, 1, 2 and firstPending 1: children become 1, 2 and the sequence is record 3. The
        // mapping then closes over 0, 3, appends them from children position 2, and becomes record
        // 4 with a count of 1.
        const std::uint32_t childCount = checkedSize(m_pending.size() - frame.firstPending);
        const std::uint32_t first = checkedSize(m_storage->children.size());
        m_storage->children.insert(m_storage->children.end(), m_pending.begin() + frame.firstPending, m_pending.end());
        m_pending.resize(frame.firstPending);
        // A mapping's children alternate key and value, and its count is in pairs.
        const std::uint32_t count = frame.kind == YamlNode::Kind::mapping ? childCount / 2 : childCount;
        const std::uint32_t index = add({frame.kind, frame.tag, first, count});
        if (frame.anchor >= 0) {
            // Collections close in reverse order of opening, so this slot is the last entry and
            // pop_back() removes the right one.
            std::string name = std::move(m_openAnchors[std::size_t(frame.anchor)]);
            m_openAnchors.pop_back();
            if (--m_unfinished[name] == 0) m_unfinished.erase(name);
            m_anchors[std::move(name)] = index;
        }
        attach(index);
    }

    void alias(std::string_view name) {
        const std::string key(name);
        // Checked before m_anchors, which may still hold an older node of that name: in [&a x, &a
        // [*a]] the alias means the sequence around it, not x.
        if (m_unfinished.contains(key)) throw YamlError("alias to an unfinished node");
        const auto anchor = m_anchors.find(key);
        if (anchor == m_anchors.end()) throw YamlError("undefined alias");
        // Attaches the existing index and adds no record, so repeated aliases cost one link each.
        attach(anchor->second);
    }

    std::uint32_t add(const Record& record) {
        m_storage->records.push_back(record);
        return checkedSize(m_storage->records.size() - 1);
    }

    void attach(std::uint32_t index) {
        if (m_frames.empty()) {
            m_root = index;
        } else {
            m_pending.push_back(index);
        }
    }

    // Records store offsets and counts in 32 bits; a larger size throws rather than wrapping.
    static std::uint32_t checkedSize(std::size_t size) {
        if (size > std::numeric_limits<std::uint32_t>::max()) throw YamlError("document too large");
        return std::uint32_t(size);
    }

    void buildKeyIndexes() {
        Storage& storage = *m_storage;
        for (std::uint32_t i = 0; i < storage.records.size(); ++i) {
            const Record& record = storage.records[i];
            if (record.kind != YamlNode::Kind::mapping || record.count <= kIndexedPairs) continue;
            auto& index = storage.keyIndexes[i];
            for (std::uint32_t pair = 0; pair < record.count; ++pair) {
                const Record& key = storage.records[storage.children[record.first + 2 * pair]];
                // Other keys are left out, since YamlNode::value() finds text keys only. A later
                // pair overwrites an earlier one, which matches the backward scan used for small
                // mappings.
                if (key.kind == YamlNode::Kind::scalar && key.tag == YamlTag::text) {
                    index[storage.scalarText(key)] = pair;
                }
            }
        }
    }

    std::string parserProblem() const {
        std::string message = m_parser.problem ? m_parser.problem : "YAML error";
        message += " at line " + std::to_string(m_parser.problem_mark.line + 1) + ", column " +
                   std::to_string(m_parser.problem_mark.column + 1);
        return message;
    }

    yaml_parser_t m_parser{};
    std::shared_ptr<Storage> m_storage = std::make_shared<Storage>();
    std::vector<Frame> m_frames;
    std::vector<std::uint32_t> m_pending;
    // Names of the anchored collections still open, innermost last.
    std::vector<std::string> m_openAnchors;
    std::unordered_map<std::string, std::uint32_t> m_unfinished;
    // The newest finished node for each anchor name.
    std::unordered_map<std::string, std::uint32_t> m_anchors;
    std::optional<std::uint32_t> m_root;
    int m_documents = 0;
    std::uint32_t m_flowDepth = 0;
    std::uint64_t m_flowWork = 0;
};

}  // namespace

YamlDocument::YamlDocument(std::shared_ptr<const Storage> storage, std::optional<std::uint32_t> root)
    : m_storage(std::move(storage)), m_root(root) {}

YamlDocument YamlDocument::parse(std::string_view utf8) {
    auto [storage, root] = Parser(utf8).run();
    return YamlDocument(std::move(storage), root);
}

std::optional<YamlNode> YamlDocument::root() const {
    if (!m_root) return std::nullopt;
    // The node gets a bare pointer, so it is usable only while a YamlDocument sharing this storage
    // lives.
    return YamlNode(m_storage.get(), *m_root);
}

std::size_t YamlDocument::storedNodeCount() const {
    return m_storage->records.size();
}

}  // namespace tessiv
