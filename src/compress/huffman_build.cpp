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

void siftUp(int32_t *heap, const int32_t *weight, int32_t z) {
    const int32_t t = heap[z];
    while (weight[t] < weight[heap[z >> 1]]) {
        heap[z] = heap[z >> 1];
        z >>= 1;
    }
    heap[z] = t;
}

void siftDown(int32_t *heap, const int32_t *weight, int32_t heapSize, int32_t z) {
    const int32_t t = heap[z];
    for (;;) {
        int32_t y = z << 1;
        if (y > heapSize) break;
        if (y < heapSize && weight[heap[y + 1]] < weight[heap[y]]) y += 1;
        if (weight[t] < weight[heap[y]]) break;
        heap[z] = heap[y];
        z = y;
    }
    heap[z] = t;
}

}  // namespace

void computeCodeLengths(uint8_t *lengths, const int32_t *freqs, int32_t alphabetSize,
                        int32_t maxLength) {
    int32_t nodeWeight[NODE_CAPACITY];
    int32_t nodeParent[NODE_CAPACITY];
    int32_t nodeHeap[HEAP_CAPACITY];

    for (int32_t i = 0; i < alphabetSize; ++i) {
        nodeWeight[i + 1] = (freqs[i] == 0 ? 1 : freqs[i]) << 8;
    }

    for (;;) {
        int32_t nodeCount = alphabetSize;
        int32_t heapSize = 0;
        nodeHeap[0] = 0;
        nodeWeight[0] = 0;
        nodeParent[0] = -2;
        for (int32_t k = 1; k <= alphabetSize; ++k) {
            nodeParent[k] = -1;
            heapSize += 1;
            nodeHeap[heapSize] = k;
            siftUp(nodeHeap, nodeWeight, heapSize);
        }
        if (heapSize >= HEAP_CAPACITY) fatalInternalError(INTERNAL_HUFFMAN_HEAP_FULL);

        while (heapSize > 1) {
            const int32_t nodeA = nodeHeap[1];
            nodeHeap[1] = nodeHeap[heapSize--];
            siftDown(nodeHeap, nodeWeight, heapSize, 1);
            const int32_t nodeB = nodeHeap[1];
            nodeHeap[1] = nodeHeap[heapSize--];
            siftDown(nodeHeap, nodeWeight, heapSize, 1);

            nodeCount += 1;
            nodeParent[nodeA] = nodeParent[nodeB] = nodeCount;
            nodeWeight[nodeCount] = joinWeights(nodeWeight[nodeA], nodeWeight[nodeB]);
            nodeParent[nodeCount] = -1;
            heapSize += 1;
            nodeHeap[heapSize] = nodeCount;
            siftUp(nodeHeap, nodeWeight, heapSize);
        }
        if (nodeCount >= NODE_CAPACITY) fatalInternalError(INTERNAL_HUFFMAN_NODES_FULL);

        bool tooLong = false;
        for (int32_t i = 1; i <= alphabetSize; ++i) {
            int32_t depth = 0;
            for (int32_t k = i; nodeParent[k] >= 0; k = nodeParent[k]) depth += 1;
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
