// Evaluated in the extension's private world, whose JSON cannot be replaced by page script.
// Serialises a page's body as JSON without one top-level member, and hands that member's value
// back apart when it is a long string: the body's JSON is then what JSON.stringify would make,
// less that member, and the member is read once, in the order JSON.stringify reads it.
(function (body, member, smallestLength) {
  let detached;
  const json = JSON.stringify(body, function (key, value) {
    if (this === body && key === member && typeof value === "string" && value.length >= smallestLength) {
      detached = value;
      return undefined;
    }
    return value;
  });
  return [json, detached];
})
