// Markup compatibility: ignorable namespaces, processed content, and
// AlternateContent resolved to its first understood Choice or its Fallback.
#include "xml_reader.h"

namespace ut {

// Whether the namespace is declared ignorable in the current scope.
bool IsIgnorable(const Reader& r, Span uri) {
    for (size_t i = r.ignorable.size(); i-- > 0;)
        if (r.ignorable[i] == uri) return true;
    return false;
}

namespace {

bool ContentIsProcessed(const Reader& r, Span uri, Span local) {
    for (size_t i = r.processContent.size(); i-- > 0;) {
        const ProcessContent& pc = r.processContent[i];
        if (pc.uri == uri && (pc.local.Is("*") || pc.local == local)) return true;
    }
    return false;
}

bool IsNcNameText(Span s) {
    if (s.n == 0 || !(Class(s.p[0]) & kNameStart) || s.p[0] == ':') return false;
    for (uint32_t i = 1; i < s.n; ++i)
        if (!(Class(s.p[i]) & kNameChar) || s.p[i] == ':') return false;
    return true;
}

// A name in ProcessContent or Preserve*: prefix:local or prefix:*.
bool SplitDirectiveName(Span qname, Span* prefix, Span* local) {
    if (qname.n >= 3 && qname.p[qname.n - 1] == '*' && qname.p[qname.n - 2] == ':') {
        *prefix = Span{qname.p, qname.n - 2};
        *local = Span{qname.p + qname.n - 1, 1};
        return IsNcNameText(*prefix);
    }
    return SplitName(qname, prefix, local) && prefix->n != 0;
}

// Calls visit with each space-separated token of a value.
template <typename Visit>
int16_t ForEachToken(Span value, Visit visit) {
    const char* p = value.p;
    const char* end = value.p + value.n;
    for (;;) {
        p = SkipSpace(p, end);
        if (p >= end) return 0;
        const char* q = p;
        while (q < end && !IsSpace(*q)) ++q;
        int16_t rc = visit(Span{p, static_cast<uint32_t>(q - p)});
        if (rc) return rc;
        p = q;
    }
}

}  // namespace

// The namespace directives of the element's mc attributes: Ignorable,
// ProcessContent and MustUnderstand. Bindings of the element are in place.
int16_t ApplyMcAttributes(Reader& r, const std::vector<Attribute>& attrs) {
    uint32_t scope = static_cast<uint32_t>(r.bindings.size());
    // ProcessContent and Preserve* name namespaces made ignorable on the same element.
    r.ownIgnorable.clear();
    auto ignorableHere = [&](Span uri) {
        for (const Span& own : r.ownIgnorable)
            if (own == uri) return true;
        return false;
    };
    auto uriOf = [&](Span prefix, Span* uri) -> int16_t {
        if (!IsNcNameText(prefix)) return UTXML_MALFORMED;
        int32_t b = FindBinding(r, prefix, scope);
        if (b < 0 || r.bindings[b].uri.n == 0) return UTXML_MALFORMED;
        *uri = r.bindings[b].uri;
        return 0;
    };
    // Ignorable first: the other two name ignorable namespaces.
    for (const Attribute& a : attrs) {
        if (a.kind != kAttrMc || !a.local.Is("Ignorable")) continue;
        int16_t rc = ForEachToken(a.value, [&](Span prefix) -> int16_t {
            Span uri;
            int16_t e = uriOf(prefix, &uri);
            if (e) return e;
            // Kept once: the lists stay as short as the namespaces in scope.
            if (!IsIgnorable(r, uri)) r.ignorable.push_back(uri);
            if (!ignorableHere(uri)) r.ownIgnorable.push_back(uri);
            return 0;
        });
        if (rc) return rc;
    }
    for (const Attribute& a : attrs) {
        if (a.kind != kAttrMc) continue;
        if (a.local.Is("ProcessContent")) {
            int16_t rc = ForEachToken(a.value, [&](Span qname) -> int16_t {
                Span prefix, local;
                if (!SplitDirectiveName(qname, &prefix, &local)) return UTXML_MALFORMED;
                Span uri;
                int16_t e = uriOf(prefix, &uri);
                if (e) return e;
                if (!ignorableHere(uri)) return UTXML_MALFORMED;
                if (r.processContent.size() >= kMaxDirectives) return UTXML_LIMIT;
                r.processContent.push_back(ProcessContent{uri, local});
                return 0;
            });
            if (rc) return rc;
        } else if (a.local.Is("MustUnderstand")) {
            int16_t rc = ForEachToken(a.value, [&](Span prefix) -> int16_t {
                if (!IsNcNameText(prefix)) return UTXML_MALFORMED;
                int32_t b = FindBinding(r, prefix, scope);
                if (b < 0 || r.bindings[b].uri.n == 0) return UTXML_MALFORMED;
                return Understood(r.bindings[b]) ? 0 : UTXML_MALFORMED;
            });
            if (rc) return rc;
        } else if (a.local.Is("PreserveElements") || a.local.Is("PreserveAttributes")) {
            // Nothing is preserved here, but the names must be of ignorable namespaces.
            int16_t rc = ForEachToken(a.value, [&](Span qname) -> int16_t {
                Span prefix, local;
                if (!SplitDirectiveName(qname, &prefix, &local)) return UTXML_MALFORMED;
                Span uri;
                int16_t e = uriOf(prefix, &uri);
                if (e) return e;
                return ignorableHere(uri) ? 0 : UTXML_MALFORMED;
            });
            if (rc) return rc;
        } else if (!a.local.Is("Ignorable")) {
            return UTXML_MALFORMED;  // no such compatibility attribute
        }
    }
    return 0;
}

namespace {

// Whether every prefix of a Choice's Requires names an understood namespace.
int16_t RequiresUnderstood(Reader& r, Span required, bool* understood) {
    uint32_t scope = static_cast<uint32_t>(r.bindings.size());
    *understood = true;
    bool any = false;
    int16_t rc = ForEachToken(required, [&](Span prefix) -> int16_t {
        any = true;
        if (!IsNcNameText(prefix)) return UTXML_MALFORMED;
        int32_t b = FindBinding(r, prefix, scope);
        if (b < 0 || r.bindings[b].uri.n == 0) return UTXML_MALFORMED;
        if (!Understood(r.bindings[b])) *understood = false;
        return 0;
    });
    if (rc) return rc;
    return any ? 0 : UTXML_MALFORMED;
}

// AlternateContent, Choice and Fallback carry only namespace declarations,
// compatibility attributes and (Choice) Requires; not even xml:lang.
bool McElementAttributesValid(const Reader& r, bool choice) {
    for (const Attribute& a : r.scratch) {
        if (a.kind != kAttrPlain) continue;
        if (choice && a.prefix.n == 0 && a.local.Is("Requires")) continue;
        return false;
    }
    return true;
}

bool HasXmlLangOrSpace(const Reader& r) {
    for (const Attribute& a : r.scratch)
        if (a.prefix.Is("xml") && (a.local.Is("lang") || a.local.Is("space"))) return true;
    return false;
}

}  // namespace

// How an element takes part in what the caller sees: AlternateContent and
// its chosen branch are transparent, the other branches and elements of
// ignorable namespaces are skipped, processed content is transparent.
int16_t ChooseRole(Reader& r, OpenElement& e, OpenElement* parent, const Binding* ns, int32_t map, Span local) {
    bool inAlternate = parent && parent->alternateContent;
    if (ns && ns->kind == kNsMc) {
        if (local.Is("AlternateContent")) {
            if (inAlternate) return UTXML_MALFORMED;  // only Choice and Fallback stand in one
            if (!McElementAttributesValid(r, false)) return UTXML_MALFORMED;
            e.role = kTransparent;
            e.alternateContent = true;
        } else if (local.Is("Choice") || local.Is("Fallback")) {
            if (!inAlternate) return UTXML_MALFORMED;
            bool choice = local.Is("Choice");
            if (!McElementAttributesValid(r, choice)) return UTXML_MALFORMED;
            if (choice) parent->choiceSeen = true;
            if (parent->fallbackSeen) return UTXML_MALFORMED;  // nothing may follow the Fallback
            bool take = !parent->branchTaken;
            if (choice) {
                const Attribute* required = nullptr;
                for (const Attribute& a : r.scratch)
                    if (a.prefix.n == 0 && a.local.Is("Requires")) required = &a;
                if (!required) return UTXML_MALFORMED;
                bool understood;
                int16_t rc = RequiresUnderstood(r, required->value, &understood);
                if (rc) return rc;
                take = take && understood;
            } else {
                parent->fallbackSeen = true;
            }
            if (take) parent->branchTaken = true;
            e.role = take ? kTransparent : kSkipped;
        } else {
            return UTXML_MALFORMED;  // no such compatibility element
        }
    } else if (inAlternate) {
        // Only Choice and Fallback may stand in an AlternateContent.
        if (!(ns && map < 0 && IsIgnorable(r, ns->uri))) return UTXML_MALFORMED;
        e.role = kSkipped;
    } else if (ns && map < 0 && IsIgnorable(r, ns->uri)) {
        e.role = ContentIsProcessed(r, ns->uri, local) ? kTransparent : kSkipped;
    } else {
        e.role = kDelivered;
    }
    // An element named for processed content carries no xml:lang or xml:space.
    if (ns && !r.processContent.empty() && ContentIsProcessed(r, ns->uri, local) && HasXmlLangOrSpace(r))
        return UTXML_MALFORMED;
    return 0;
}

}  // namespace ut
