import { api } from '../api'
import { ref, type Ref } from 'vue'
import { errorText } from '../api/backend'
import type { Customer } from '../api/customers'
import type { User } from '../api/types'
import { appState, isAdmin } from '../lib/state'
import { toast } from '../lib/toast'

const self = (): User[] => (appState.user ? [appState.user] : [])

export interface Sellers {
  sellers: Ref<User[]>
  // Loads the enabled accounts; a user who is not an administrator is offered himself alone.
  load(): Promise<void>
  // Loads only while the list is still empty (forms opened again reuse it).
  ensure(): Promise<void>
}

// onFailure: what a failed load leaves, the signed-in user alone or nothing.
export function useSellers(onFailure: 'self' | 'empty' = 'empty'): Sellers {
  const sellers = ref<User[]>([])
  async function load(): Promise<void> {
    if (!isAdmin()) {
      sellers.value = self()
      return
    }
    let list: User[]
    try {
      list = await api.listSellers()
    } catch {
      list = onFailure === 'self' ? self() : []
    }
    sellers.value = list
  }
  async function ensure(): Promise<void> {
    if (sellers.value.length === 0) await load()
  }
  return { sellers, load, ensure }
}

export interface CustomerChoices {
  customers: Ref<Customer[]>
  // Loads the customer options once; a failure shows an error toast and answers false, so the
  // form that needed them stays closed.
  ensure(): Promise<boolean>
}

export function useCustomerOptions(): CustomerChoices {
  const customers = ref<Customer[]>([])
  let loaded = false
  async function ensure(): Promise<boolean> {
    if (loaded) return true
    try {
      customers.value = await api.customerOptions()
      loaded = true
      return true
    } catch (e) {
      toast.err(errorText(e))
      return false
    }
  }
  return { customers, ensure }
}
