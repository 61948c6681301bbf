// Evaluated in the extension's private world, whose JSON and Uint8Array cannot be replaced by
// page script. Serialises a page's body as JSON without one top-level member, and hands back the
// bytes that member decodes to when it is a long text of strict base64: the body's JSON is then
// what JSON.stringify would make, less that member, and the member is read once, in the order
// JSON.stringify reads it. Undefined when the member does not qualify.
(function (body, member, smallestLength, largestLength) {
  let text;
  const json = JSON.stringify(body, function (key, value) {
    if (this === body && key === member && typeof value === "string" && value.length >= smallestLength) {
      text = value;
      return undefined;
    }
    return value;
  });
  // A text longer than the channel takes is left to fail as the whole body does, before it costs
  // a buffer that the document would keep.
  if (text === undefined || text.length > largestLength || text.length % 4 !== 0) return undefined;
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const size = (text.length / 4) * 3 - padding;
  // Decoding into fresh memory costs most of the time in page faults: the document's chunks are
  // decoded into one buffer, whose bytes the extension copies into the message at once.
  let buffer = globalThis.mossGridDecodedChunk;
  if (!buffer || buffer.length < size) buffer = globalThis.mossGridDecodedChunk = new Uint8Array(size);
  let decoded;
  try {
    // Strict: padded to whole quads, no bits left over; what the text decodes to is then the only
    // text that gives those bytes, which is what the user interface counts against the limit.
    decoded = buffer.setFromBase64(text, { lastChunkHandling: "strict" });
  } catch {
    return undefined;
  }
  // The decoder skips white space, which would leave fewer bytes than the length promises.
  if (decoded.read !== text.length || decoded.written !== size) return undefined;
  return [json, buffer.subarray(0, size)];
})
