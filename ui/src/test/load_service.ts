// Loads a fresh connection service over the fake door; call after vi.resetModules().
export async function loadService(prepare?: (platform: import("./fake_platform").FakePlatform) => void) {
  const fake = await import("./fake_platform");
  fake.platform.reset();
  fake.FakeSocket.reset();
  prepare?.(fake.platform);
  const { moxService } = await import("../services/mox_service");
  const { useMoxConnectionStore } = await import("../stores/mox_connection_store");
  const { sessionServices } = await import("../services/session_services");
  return { svc: moxService, store: useMoxConnectionStore, platform: fake.platform, FakeSocket: fake.FakeSocket, sessionServices };
}
