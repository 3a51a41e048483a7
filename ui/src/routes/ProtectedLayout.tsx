import { Outlet, useLoaderData } from "react-router";
import { getServerTime, getUser } from "../lib/commands";
import { ClockProvider, UserProvider } from "../providers/session";

export async function protectedLoader() {
  const [user, time] = await Promise.all([getUser(), getServerTime()]);
  return { user, time };
}

export function ProtectedLayout() {
  const { user, time } = useLoaderData<typeof protectedLoader>();
  return (
    <UserProvider initial={user}>
      <ClockProvider initial={time}>
        <Outlet />
      </ClockProvider>
    </UserProvider>
  );
}
