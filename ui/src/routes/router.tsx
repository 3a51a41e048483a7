import { useEffect, type ComponentType } from "react";
import { Outlet, createBrowserRouter, useRouteError, type RouteObject } from "react-router";
import { Toaster } from "sonner";
import { bridge } from "../bridge";
import { EXAM_EVENTS, startFeeds } from "../providers/feed";
import { useSettings } from "../providers/settings";
import { DragDropProvider } from "../widgets/dragDrop";
import { BannerPage, bannerLoader } from "./login/BannerPage";
import { LoginForm } from "./login/LoginForm";
import { LoginLayout, loginLoader } from "./login/LoginLayout";
import { PopupLayout } from "./popup/PopupFrame";
import { KickPopup, MonitorPopup, SurveyPopup } from "./popup/popups";
import { ProtectedLayout, protectedLoader } from "./ProtectedLayout";
import { AdmissionPage } from "./setup/AdmissionPage";
import { IdentityPage } from "./setup/IdentityPage";
import { SetupLayout } from "./setup/SetupLayout";
import { TermsPage } from "./setup/TermsPage";

function Root() {
  const { shown } = useSettings();
  // Toasts take the theme in force, as every other surface; the exam's keep clear of its header
  // and footer.
  const exam = bridge().window.label === "exam";
  return (
    <DragDropProvider>
      <Outlet />
      <Toaster
        theme={shown}
        position="bottom-right"
        offset={exam ? { top: 64, bottom: 36 } : undefined}
        // The toasts' own font list has no Korean face: they use the page's bundled one.
        style={{ fontFamily: "var(--font-sans)" }}
        richColors
      />
    </DragDropProvider>
  );
}

// Nothing is rendered, but the window is shown so that it never stays hidden.
export function RootError() {
  const error = useRouteError();
  useEffect(() => {
    console.error("Error in root:", error);
    try {
      bridge()
        .window.show()
        .catch(() => {});
    } catch {
      // no bridge: nothing to show
    }
  }, [error]);
  return null;
}

// Each exam screen waits for the exam's chunk (one chunk, fetched once).
const examModule = () => import("./examRoutes");
type ExamModule = Awaited<ReturnType<typeof examModule>>;
function examScreen(name: keyof ExamModule) {
  return async () => ({ Component: (await examModule())[name] as ComponentType });
}

function PopupRoutes() {
  return (
    <PopupLayout>
      <Outlet />
    </PopupLayout>
  );
}

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <Root />,
    errorElement: <RootError />,
    children: [
      {
        path: "login",
        loader: loginLoader,
        element: <LoginLayout />,
        children: [
          { index: true, loader: bannerLoader, element: <BannerPage /> },
          { path: "form", element: <LoginForm /> },
        ],
      },
      {
        loader: protectedLoader,
        // Loaded once per window: navigating (even to the address already shown) must not read
        // again, since a failed read would replace the whole screen.
        shouldRevalidate: () => false,
        element: <ProtectedLayout />,
        children: [
          {
            path: "setup",
            element: <SetupLayout />,
            children: [
              { index: true, element: <AdmissionPage /> },
              { path: "terms", element: <TermsPage /> },
              { path: "identity", element: <IdentityPage /> },
            ],
          },
          {
            path: "exam",
            lazy: async () => {
              startFeeds(EXAM_EVENTS);
              const m = await examModule();
              return { loader: m.examLoader, Component: m.ExamLayout };
            },
            shouldRevalidate: () => false,
            children: [
              { index: true, lazy: examScreen("ExamIndex") },
              { path: "sheet/:index", lazy: examScreen("SheetAtProblem") },
              {
                path: "algorithm/:index",
                lazy: examScreen("CodePage"),
                children: [
                  {
                    path: "history",
                    lazy: examScreen("HistoryPanel"),
                    children: [
                      { path: "submit/:id", lazy: examScreen("SubmissionDetail") },
                      { path: "test/:id", lazy: examScreen("TestRunDetail") },
                    ],
                  },
                  {
                    path: "test",
                    lazy: examScreen("TestPanel"),
                    children: [
                      { path: "example/:id", lazy: examScreen("ExampleCase") },
                      { path: "custom/:id", lazy: examScreen("CustomCase") },
                    ],
                  },
                ],
              },
            ],
          },
        ],
      },
      {
        path: "popup",
        element: <PopupRoutes />,
        children: [
          { path: "kick", element: <KickPopup /> },
          { path: "monitor", element: <MonitorPopup /> },
          { path: "survey", element: <SurveyPopup /> },
        ],
      },
    ],
  },
];

export function createRouter() {
  return createBrowserRouter(routes);
}
