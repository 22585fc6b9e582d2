/** Names that a plain object already answers to, for tables keyed by names from outside. */
export const MEMBER_NAMES = ["constructor", "__proto__", "toString", "hasOwnProperty", "valueOf"];
