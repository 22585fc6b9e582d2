// Which OBS connection the page asked for last. A session that ended while its OBS start was still
// under way stops OBS once that start settles, but only when nothing has asked for a connection
// since: the back end runs those starts in turn, so a stop then would end the newer connection.

let latest = 0;

/** Records that the page asks the back end for an OBS connection; the number names the request. */
export function askForObsConnection(): number {
  return ++latest;
}

/** Whether no OBS connection was asked for after `request`. */
export function isLatestObsRequest(request: number): boolean {
  return request === latest;
}
