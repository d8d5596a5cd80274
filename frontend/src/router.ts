import { createRouter, createWebHashHistory, type RouteLocationNormalized, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import { appState, initSession, isAdmin } from './lib/state'

declare module 'vue-router' {
  interface RouteMeta {
    admin?: boolean
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: () => import('./views/LoginView.vue') },
  {
    path: '/',
    component: () => import('./views/AppShell.vue'),
    children: [
      { path: '', redirect: '/dashboard' },
      { path: 'dashboard', name: 'dashboard', component: () => import('./views/DashboardView.vue') },
      { path: 'leads', name: 'leads', component: () => import('./views/LeadsView.vue') },
      { path: 'follows', name: 'follows', component: () => import('./views/FollowsView.vue') },
      { path: 'drives', name: 'drives', component: () => import('./views/DrivesView.vue') },
      { path: 'orders', name: 'orders', component: () => import('./views/OrdersView.vue') },
      { path: 'losses', name: 'losses', component: () => import('./views/LossesView.vue') },
      { path: 'customers/:id', name: 'profile', props: true, component: () => import('./views/ProfileView.vue') },
      { path: 'reports', name: 'reports', component: () => import('./views/ReportsView.vue') },
      { path: 'accounts', name: 'accounts', meta: { admin: true }, component: () => import('./views/AccountsView.vue') },
      { path: 'settings', name: 'settings', component: () => import('./views/SettingsView.vue') },
      { path: 'logs', name: 'logs', meta: { admin: true }, component: () => import('./views/LogsView.vue') },
    ],
  },
  { path: '/:pathMatch(.*)*', redirect: '/dashboard' },
]

// Asks the service only on the first navigation; after that the state is trusted and the
// service refuses anything stale on its own.
export async function guard(to: RouteLocationNormalized): Promise<true | string> {
  if (!appState.ready) {
    try {
      await initSession()
    } catch {
      appState.ready = true
    }
  }
  const toLogin = to.name === 'login'
  if (appState.user) {
    if (toLogin) return '/dashboard'
    if (to.matched.some((r) => r.meta.admin) && !isAdmin()) return '/dashboard'
    return true
  }
  return toLogin ? true : '/login'
}

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach(guard)
  return router
}
