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

// The heap keeps each entry's weight beside its node, so that a step down
// or up compares weights without looking them up by node; the moves and
// comparisons are those of a heap of nodes compared by weight[node].
// Entry 0 is a sentinel of weight 0, lighter than any node; the entry just
// past the last one weighs more than any node while a step down runs, so
// that the lighter child is found without a branch (the last entry's
// missing right child is never lighter than its left one).
struct NodeHeap {
    int32_t node[HEAP_CAPACITY + 1];
    int32_t weight[HEAP_CAPACITY + 1];
    int32_t size;
};

constexpr int32_t HEAVIER_THAN_ANY = 0x7FFFFFFF;

void siftUp(NodeHeap &h, int32_t z) {
    const int32_t t = h.node[z];
    const int32_t w = h.weight[z];
    while (w < h.weight[z >> 1]) {
        h.node[z] = h.node[z >> 1];
        h.weight[z] = h.weight[z >> 1];
        z >>= 1;
    }
    h.node[z] = t;
    h.weight[z] = w;
}

void siftDown(NodeHeap &h, int32_t z) {
    const int32_t t = h.node[z];
    const int32_t w = h.weight[z];
    const int32_t size = h.size;
    h.weight[size + 1] = HEAVIER_THAN_ANY;
    for (;;) {
        int32_t y = z << 1;
        if (y > size) break;
        y += h.weight[y + 1] < h.weight[y] ? 1 : 0;
        if (w < h.weight[y]) break;
        h.node[z] = h.node[y];
        h.weight[z] = h.weight[y];
        z = y;
    }
    h.node[z] = t;
    h.weight[z] = w;
}

// Takes the lightest node off the heap.
int32_t popLightest(NodeHeap &h) {
    const int32_t top = h.node[1];
    h.node[1] = h.node[h.size];
    h.weight[1] = h.weight[h.size];
    h.size -= 1;
    siftDown(h, 1);
    return top;
}

void push(NodeHeap &h, int32_t node, int32_t weight) {
    h.size += 1;
    h.node[h.size] = node;
    h.weight[h.size] = weight;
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
        heap.node[0] = 0;
        heap.weight[0] = 0;
        nodeWeight[0] = 0;
        nodeParent[0] = -2;
        for (int32_t k = 1; k <= alphabetSize; ++k) {
            nodeParent[k] = -1;
            push(heap, k, nodeWeight[k]);
        }
        if (heap.size >= HEAP_CAPACITY) fatalInternalError(INTERNAL_HUFFMAN_HEAP_FULL);

        while (heap.size > 1) {
            const int32_t nodeA = popLightest(heap);
            const int32_t nodeB = popLightest(heap);

            nodeCount += 1;
            nodeParent[nodeA] = nodeParent[nodeB] = nodeCount;
            nodeWeight[nodeCount] = joinWeights(nodeWeight[nodeA], nodeWeight[nodeB]);
            nodeParent[nodeCount] = -1;
            push(heap, nodeCount, nodeWeight[nodeCount]);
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
