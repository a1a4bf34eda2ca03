// huffman_build.cpp - Huffman code lengths with a length limit, and the
// canonical codes that follow from the lengths.
//
// computeCodeLengths builds the tree with a binary min-heap over node
// weights that pack the frequency into bits 8..31 and the subtree depth
// into bits 0..7: of two equally frequent nodes the shallower is lighter,
// which keeps trees flat.  Symbols of frequency 0 count as 1 so that every
// symbol gets a code.  When a length exceeds the limit, every frequency f
// becomes 1 + f / 2 and the tree is built again; the frequencies converge
// to 1 and 2, for which 258 symbols need at most 9 bits, so a limit of at
// least 9 always ends the loop.
//
// The heap's tie-breaks are fixed (a node never passes an equally heavy
// parent going up, and keeps sinking below an equally heavy child going
// down), so the lengths for given frequencies are always the same.  Only
// the lengths travel in the stream; the decoder rebuilds the codes by the
// same canonical rule as assignCanonicalCodes.
#include "compress_internal.h"

namespace qx {
namespace {

constexpr int32_t NODE_CAPACITY = 2 * MAX_ALPHABET;  // 516
constexpr int32_t HEAP_CAPACITY = MAX_ALPHABET + 2;  // 260

inline int32_t depthOf(int32_t w) { return w & 0xFF; }
inline int32_t joinWeights(int32_t a, int32_t b) {
    const int32_t da = depthOf(a), db = depthOf(b);
    return static_cast<int32_t>((a & 0xFFFFFF00) + (b & 0xFFFFFF00)) | (1 + (da > db ? da : db));
}

// The heap keeps each entry's weight beside its node, packed in one 64-bit
// word (the weight in the high half), so that a step down or up compares
// weights and moves an entry with one load and one store; the moves and
// comparisons are those of a heap of nodes compared by weight[node]:
// comparisons look at the weights alone (lighter), never at the nodes.
// Entry 0 is a sentinel of weight 0, lighter than any node; the entry just
// past the last one weighs more than any node while a step down runs, so
// that the lighter child is found without a branch (the last entry's
// missing right child is never lighter than its left one).
struct NodeHeap {
    uint64_t entry[HEAP_CAPACITY + 1];
    int32_t size;
};

constexpr uint64_t WEIGHT_BITS = ~uint64_t{0xFFFFFFFF};
constexpr uint64_t HEAVIER_THAN_ANY = uint64_t{0x7FFFFFFF} << 32;

inline uint64_t entryOf(int32_t node, int32_t weight) {
    return (uint64_t{static_cast<uint32_t>(weight)} << 32) | static_cast<uint32_t>(node);
}
// True when a's weight is below b's, whatever their nodes: a's low half
// cannot lift it to b's weight, and b's low half is cleared.
inline bool lighter(uint64_t a, uint64_t b) { return a < (b & WEIGHT_BITS); }

void siftUp(NodeHeap &h, int32_t z) {
    const uint64_t e = h.entry[z];
    while (lighter(e, h.entry[z >> 1])) {
        h.entry[z] = h.entry[z >> 1];
        z >>= 1;
    }
    h.entry[z] = e;
}

void siftDown(NodeHeap &h, int32_t z) {
    const uint64_t e = h.entry[z];
    const int32_t size = h.size;
    h.entry[size + 1] = HEAVIER_THAN_ANY;
    for (;;) {
        int32_t y = z << 1;
        if (y > size) break;
        y += lighter(h.entry[y + 1], h.entry[y]) ? 1 : 0;
        if (lighter(e, h.entry[y])) break;
        h.entry[z] = h.entry[y];
        z = y;
    }
    h.entry[z] = e;
}

// Takes the lightest entry off the heap.
uint64_t popLightest(NodeHeap &h) {
    const uint64_t top = h.entry[1];
    h.entry[1] = h.entry[h.size];
    h.size -= 1;
    siftDown(h, 1);
    return top;
}

inline int32_t nodeOf(uint64_t entry) { return static_cast<int32_t>(entry & 0xFFFFFFFF); }
inline int32_t weightOf(uint64_t entry) { return static_cast<int32_t>(entry >> 32); }

void push(NodeHeap &h, int32_t node, int32_t weight) {
    h.size += 1;
    h.entry[h.size] = entryOf(node, weight);
    siftUp(h, h.size);
}

}  // namespace

void computeCodeLengths(uint8_t *lengths, const int32_t *freqs, int32_t alphabetSize,
                        int32_t maxLength) {
    int32_t nodeWeight[NODE_CAPACITY];
    int32_t nodeParent[NODE_CAPACITY];
    int32_t nodeDepth[NODE_CAPACITY];
    NodeHeap heap;

    for (int32_t i = 0; i < alphabetSize; ++i) {
        nodeWeight[i + 1] = (freqs[i] == 0 ? 1 : freqs[i]) << 8;
    }

    for (;;) {
        int32_t nodeCount = alphabetSize;
        heap.size = 0;
        heap.entry[0] = 0;
        nodeParent[0] = -2;
        for (int32_t k = 1; k <= alphabetSize; ++k) {
            nodeParent[k] = -1;
            push(heap, k, nodeWeight[k]);
        }
        if (heap.size >= HEAP_CAPACITY) fatalInternalError(INTERNAL_HUFFMAN_HEAP_FULL);

        while (heap.size > 1) {
            const uint64_t a = popLightest(heap);
            const uint64_t b = popLightest(heap);

            nodeCount += 1;
            nodeParent[nodeOf(a)] = nodeParent[nodeOf(b)] = nodeCount;
            nodeParent[nodeCount] = -1;
            push(heap, nodeCount, joinWeights(weightOf(a), weightOf(b)));
        }
        if (nodeCount >= NODE_CAPACITY) fatalInternalError(INTERNAL_HUFFMAN_NODES_FULL);

        // Depths from the root down: a parent always has a higher number
        // than its children, and the root (the last node) has none.
        nodeDepth[nodeCount] = 0;
        for (int32_t k = nodeCount - 1; k >= 1; --k) nodeDepth[k] = nodeDepth[nodeParent[k]] + 1;
        bool tooLong = false;
        for (int32_t i = 1; i <= alphabetSize; ++i) {
            const int32_t depth = nodeDepth[i];
            lengths[i - 1] = static_cast<uint8_t>(depth);
            if (depth > maxLength) tooLong = true;
        }
        if (!tooLong) return;

        for (int32_t k = 1; k <= alphabetSize; ++k) {
            const int32_t f = nodeWeight[k] >> 8;
            nodeWeight[k] = (1 + f / 2) << 8;
        }
    }
}

void assignCanonicalCodes(int32_t *codes, const uint8_t *lengths, int32_t minLength,
                          int32_t maxLength, int32_t alphabetSize) {
    int32_t value = 0;
    for (int32_t len = minLength; len <= maxLength; ++len) {
        for (int32_t i = 0; i < alphabetSize; ++i) {
            if (lengths[i] == len) codes[i] = value++;
        }
        value <<= 1;
    }
}

}  // namespace qx
